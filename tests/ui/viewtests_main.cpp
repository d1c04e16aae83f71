// Runs the view's Qt Quick Test files with the application's QML modules and controls style.
#include "AppShell.h"

#include <QDesktopServices>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

// Receives the web addresses the view asks the desktop to open, instead of a browser.
class OpenedUrls : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)

public:
    [[nodiscard]] QStringList urls() const { return m_urls; }
    Q_INVOKABLE void clear()
    {
        m_urls.clear();
        emit urlsChanged();
    }

public slots:
    void openUrl(const QUrl &url)
    {
        m_urls.append(url.toString());
        emit urlsChanged();
    }

signals:
    void urlsChanged();

private:
    QStringList m_urls;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        AppShell::useControlsStyle();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_openedUrls, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_openedUrls, "openUrl");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The application's modules are static: their files live in the resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        qmlRegisterSingletonInstance("Corvella.TestSupport", 1, 0, "OpenedUrls", &m_openedUrls);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

private:
    OpenedUrls m_openedUrls;
};

QUICK_TEST_MAIN_WITH_SETUP(view, Setup)

#include "viewtests_main.moc"

// SPDX-License-Identifier: MIT
// The floors of the window: a bare Qt Quick window of the same size with the same kinds of
// controls and Chinese text, no controller; with --typed, the same window drawing the
// application's texts in its faces and sizes. Reports its first frame and peak memory like the
// application's window does.
//
//   bench_bare_window [--typed] [--stay]
#include "BenchSupport.h"
#include "FirstFrame.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    const double start = bench::monotonicSeconds();
    const bool stay = stayRequested(argc, argv);
    const bool typed = optionGiven(argc, argv, "--typed");

    QQuickStyle::setStyle(QStringLiteral("Fusion")); // Qt's own style on Linux
    QGuiApplication app(argc, argv);
    reportFirstFrame(start, stay);
    if (typed) {
        // The middle dots at the width the window draws them: the window's separator face, in
        // the one weight the texts with a dot take, before the Chinese family.
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/CorvellaSeparator-Regular.ttf"));
        QFont::insertSubstitution(
            QStringLiteral("Corvella Separator"), QStringLiteral("Noto Sans CJK SC"));
    }

    QQmlEngine engine;
    const QUrl source(typed ? QStringLiteral("qrc:/qt/qml/BareWindow/TypedBareWindow.qml")
                            : QStringLiteral("qrc:/qt/qml/BareWindow/BareWindow.qml"));
    QQmlComponent component(&engine, source, QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    return QGuiApplication::exec();
}

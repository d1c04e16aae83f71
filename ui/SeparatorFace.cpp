// SPDX-License-Identifier: MIT
#include "SeparatorFace.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// One file per weight the panel's texts take.
const char *const faceFiles[] = {
    ":/fonts/CorvellaSeparator-Regular.ttf",
    ":/fonts/CorvellaSeparator-Medium.ttf",
    ":/fonts/CorvellaSeparator-Bold.ttf",
};

// Whether the face is among the application's fonts.
bool faceAdded = false;

} // namespace

bool SeparatorFace::load()
{
    // Runs the additions once per process; every later call returns that first result.
    static const bool loaded = [] {
        bool all = true;
        for (const char *file : faceFiles) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            // One file without an id or without the separator family fails the whole face.
            all = all && id >= 0
                && QFontDatabase::applicationFontFamilies(id).contains(separatorFamily());
        }
        if (!all)
            qWarning("The separator's face could not be loaded: middle dots are drawn full width");
        return all;
    }();
    faceAdded = loaded;
    return loaded;
}

QString SeparatorFace::before(const QString &family)
{
    // Until load has succeeded, texts keep the family they asked for.
    if (!faceAdded)
        return family;
    // Each family joins the separator's substitutes only once; characters the separator face lacks
    // are then drawn from those substitutes.
    if (!QFont::substitutes(separatorFamily()).contains(family))
        QFont::insertSubstitution(separatorFamily(), family);
    return separatorFamily();
}

QString SeparatorFace::separatorFamily()
{
    return QStringLiteral("Corvella Separator");
}

#include "PatchHome.h"

#include "Texts.h"

PatchHome::PatchHome(std::shared_ptr<const Platform> platform)
    : m_platform(std::move(platform))
{ }

QString PatchHome::homeDirectory() const
{
    return m_platform->homeDirectory();
}

QString PatchHome::targetDir() const
{
    return homeDirectory() + PatchNames::patchHomeSuffix;
}

QString PatchHome::plistPath() const
{
    return homeDirectory() + PatchNames::plistSuffix;
}

QString PatchHome::resourcesDirectory() const
{
    return m_platform->resourcesDirectory();
}

CommandResult PatchHome::runCommand(const QString &path, const QStringList &args) const
{
    return ::runCommand(path, args, m_platform->logFilePath);
}

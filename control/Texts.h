// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The texts the controller shows, exactly as the user reads them. Status lines start with a
// state word, then a blank, a middle dot (U+00B7) and a blank.
namespace Texts {

inline const QString checking = QStringLiteral("正在检测状态...");
inline const QString onVerifying = QStringLiteral("已开启 · 正在校验 Antigravity 实时汉化状态...");
inline const QString onWaiting = QStringLiteral("已开启 · 等待 Antigravity 启动（启动后自动汉化）");
inline const QString off = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");

inline const QString enabling = QStringLiteral("正在开启汉化并启动守护服务...");
inline const QString disabling = QStringLiteral("正在关闭汉化并恢复英文原貌...");
inline const QString installFailedPrefix = QStringLiteral("安装失败 (exit ");
inline const QString uninstallFailedPrefix = QStringLiteral("卸载失败 (exit ");

// No install script that can be run; the path follows.
inline const QString installScriptNotFound = QStringLiteral("未找到安装脚本");
inline const QString runtimeNotFound = QStringLiteral("未找到 Node.js 22+ 运行时");
// The user configuration could not be written: the file's path in corner quotes and the reason
// follow, as in "无法写入配置文件 “<path>”: <reason>".
inline const QString configWriteFailed = QStringLiteral("无法写入配置文件");
// The reason when the path holds something other than a regular file (a named pipe, a socket, a
// device), which is never written or replaced.
inline const QString notARegularFile = QStringLiteral("不是普通文件");
// The reason when another Corvella process (a window, corvellactl) has held the configuration for
// longer than an edit waits for it.
inline const QString configHeldElsewhere = QStringLiteral("另一个 Corvella 进程正占用该配置文件");
// The reason when the configuration is far larger than any real one, and is neither read nor
// rewritten: its size in bytes goes between the two, as in "文件过大（2147483648 字节）".
inline const QString configTooLargePrefix = QStringLiteral("文件过大（");
inline const QString configTooLargeSuffix = QStringLiteral(" 字节）");
// The keeper that holds a run could not be started: the system's reason follows.
inline const QString keeperNotStarted = QStringLiteral("无法启动看护进程: ");
// The keeper ended before it could report the run's outcome: "(signal N)" or "(exit N)" follows.
inline const QString keeperLost = QStringLiteral("运行结果未知：看护进程意外结束 ");
// No home directory at all: the patch home has nowhere to be.
inline const QString noHomeDirectory = QStringLiteral("未找到用户主目录");

inline const QString liveNoRuntime = QStringLiteral("已开启 · 未找到内置 Node 运行时");
inline const QString liveUnreadable
    = QStringLiteral("⚠️ 已开启，但无法读取实时状态");
inline const QString liveUnreachable = QStringLiteral(
    "⚠️ Antigravity 已运行但未连上调试端口，请完全退出并重启 Antigravity "
    "生效");
inline const QString liveNotInjectedPrefix
    = QStringLiteral("⚠️ 已连接 Antigravity，但尚未检测到汉化注入（词条: ");
inline const QString liveNotInjectedSuffix = QStringLiteral("）");
inline const QString liveConfirmedPrefix = QStringLiteral("✅ 已确认汉化成功（已注入 ");
inline const QString liveConfirmedSuffix = QStringLiteral(" 条词条 + 暖纸主题）");

} // namespace Texts

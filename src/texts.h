// The texts that more than one part of the program shows, each written once.
#pragma once

constexpr const char* productName = "YUXA 客户端";
constexpr const char* setupCaption = "YUXA 安装程序";
constexpr const char* uninstallCaption = "卸载 YUXA 客户端";
// The caption of the boxes that tell how an install or an uninstall ended.
constexpr const char* outcomeCaption = productName;

// What a failed install's one line on standard error and the window's status line begin with.
constexpr const char* installFailedPrefix = "安装失败：";
// What the failure boxes begin with, before the cause.
constexpr const char* installNotDone = "安装没有完成。\n\n";
constexpr const char* uninstallNotDone = "卸载没有完成。\n\n";

constexpr const char* uninstallerOnlyText =
    "这是 YUXA 客户端 的卸载程序，不能用来安装。要卸载，请加上 --uninstall 参数。";
// Another setup of this user kept the lock for the whole wait.
constexpr const char* setupBusyText =
    "另一个 YUXA 安装或卸载程序正在运行，等了 30 秒仍没有结束。请等它结束后再试。";

// The uninstall removed the files but not the registration; the cause follows in brackets.
constexpr const char* registrationStaysText =
    "YUXA 客户端 的文件已经删除，但卸载信息没能删除，它仍然列在已安装的程序中。"
    "请稍后在「设置 → 应用」中再次卸载 YUXA 客户端，以删除这一项。";

// Whether the registration's uninstaller is still there cannot be told (a share that does not
// answer); the program and the system's text follow in brackets.
constexpr const char* registrationUnknownText =
    "YUXA 客户端 的文件已经删除，但无法确认卸载信息所启动的卸载程序是否还在，卸载信息仍然列在已安装的程序中。"
    "请在那个位置可以访问时，在「设置 → 应用」中再次卸载 YUXA 客户端。";

// What a failed uninstall's one line on standard error begins with.
constexpr const char* uninstallFailedPrefix = "卸载失败：";
// A question that could not be put (a session without a desktop, as a deployment agent's) is no
// answer: the run changes nothing and ends with this line.
constexpr const char* questionNotShownText =
    "无法显示需要回答的提问框（没有可用的桌面），因此没有做任何改动。"
    "在没有桌面的环境中（例如部署工具）运行时，请加上 --silent 参数：它不提任何问题。";

// Asked before a running client is closed, by the windowed install and the interactive uninstall.
constexpr const char* closeClientBeforeInstall =
    "YUXA 客户端 正在运行，安装前需要关闭它。\n\n"
    "点「是」关闭 YUXA 客户端并继续安装，未保存的内容可能会丢失；点「否」不安装。";
constexpr const char* closeClientBeforeUninstall =
    "YUXA 客户端 正在运行，卸载前需要关闭它。\n\n"
    "点「是」关闭 YUXA 客户端并继续卸载，未保存的内容可能会丢失；点「否」不卸载。";

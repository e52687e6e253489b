// The reports a whole install makes, in order, as the user sees them on the bar and the
// status line: the one list that the in-process sequence and the window are checked against.
#pragma once

#include <cstdint>
#include <utility>

constexpr std::pair<intptr_t, const char*> installReports[] = {
    {5, "创建安装目录…"}, {20, "正在解压主程序…"}, {70, "正在写入卸载程序…"},
    {80, "创建快捷方式…"}, {92, "登记卸载信息…"},   {100, "安装完成"},
};

#pragma once

#include <QStringList>

#include <functional>

// A subcommand of ostrani-bench. Each prints a header line, then one
// tab-separated row per input, so runs can be compared side by side with
// other tools. `arguments` excludes the program and subcommand names.
using BenchFunction = std::function<int(const QStringList &arguments)>;

bool registerBenchCommand(const char *name, const char *usage, BenchFunction function);

// Registers `function` as subcommand `name` from the file that defines it.
#define OSTRANI_BENCH_COMMAND(name, usage, function)                                         \
    static const bool ostraniBenchRegistered_##function = registerBenchCommand(name, usage, function)

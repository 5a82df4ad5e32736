/*
 * Runs one benchmark chosen by name: registerBenchCommand fills a shared table, and main looks up
 * the first argument there, hands the remaining ones to the function found and exits with its
 * result. Environment defaults come first, then the Qt application, then libvips, so a benchmark
 * starts with both libraries running.
 */
#include "BenchCommand.h"

#include "platform/Vips.h"

#ifdef OSTRANI_BENCH_WIDGETS
#include <QApplication>
// The canvas and the workspace (its recent-documents list asks for file icons)
// need the widgets.
using BenchApplication = QApplication;
#else
#include <QGuiApplication>
using BenchApplication = QGuiApplication;
#endif

#include <cstdio>
#include <map>
#include <string>

namespace {

struct Command
{
    std::string usage;
    BenchFunction function;
};

// The local static is built on first use, so a registration made while another file's statics
// initialise still finds a constructed map.
std::map<std::string, Command> &commands()
{
    static std::map<std::string, Command> table;
    return table;
}

int printUsage(FILE *stream)
{
    std::fprintf(stream, "usage: ostrani-bench COMMAND [OPTIONS] PATH...\n");
    for (const auto &[name, command] : commands())
        std::fprintf(stream, "  %s %s\n", name.c_str(), command.usage.c_str());
    // Help that was asked for exits with 0; a missing or unknown command, reported on stderr, with
    // 2.
    return stream == stdout ? 0 : 2;
}

} // namespace

bool registerBenchCommand(const char *name, const char *usage, BenchFunction function)
{
    // A repeated name replaces the earlier entry.
    commands()[name] = Command{usage, std::move(function)};
    return true;
}

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application is constructed, so this must precede it;
    // a value already set wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef OSTRANI_BUILD_SUBJECT_MODEL
    // The benchmarks run from the build tree: its detector stands in for the
    // installed one.
    if (!qEnvironmentVariableIsSet("OSTRANI_SUBJECT_MODEL"))
        qputenv("OSTRANI_SUBJECT_MODEL", OSTRANI_BUILD_SUBJECT_MODEL);
#endif
    BenchApplication app(argc, argv);
    if (!Vips::start(argv[0])) {
        std::fprintf(stderr, "ostrani-bench: cannot start libvips\n");
        return 1;
    }
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return printUsage(stderr);
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("help"))
        return printUsage(stdout);
    const auto found = commands().find(name.toStdString());
    if (found == commands().end()) {
        std::fprintf(stderr, "ostrani-bench: unknown command '%s'\n", qPrintable(name));
        return printUsage(stderr);
    }
    return found->second.function(arguments);
}

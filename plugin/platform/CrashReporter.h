#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Process-wide crash-report kit. It keeps the options and scope that a
// report would carry (release, transaction, the latest breadcrumbs) and its
// report database folder, but sends nothing anywhere.
class CrashReporter
{
public:
    struct Options
    {
        juce::String dsn; // empty: no endpoint configured
        juce::File databasePath;
        juce::File handlerPath;
        juce::String release;
        bool debug = false;
    };

    struct Breadcrumb
    {
        juce::String type;
        juce::String message;
        juce::String timestamp;
    };

    static constexpr int maxBreadcrumbs = 100;

    // Starts (or restarts) the kit. Creates the database folder; failures are ignored.
    static void init(const Options& options);
    static void setTransaction(const juce::String& name);
    // Adds a breadcrumb to the bounded ring; the oldest drops out when full.
    static void addBreadcrumb(const Breadcrumb& crumb);
    static void shutdown();

    static bool isRunning();
    static Options currentOptions();
    static juce::String currentTransaction();
    // Oldest first.
    static std::vector<Breadcrumb> breadcrumbs();
    static void clearBreadcrumbs();
};

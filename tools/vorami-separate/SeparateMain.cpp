// vorami-separate: separates a drum recording into the seven stems with the
// installed engine, through the plug-in's own job client.

#include "ConsoleJobView.h"
#include "DrumGroove.h"
#include "FolderFileCopy.h"
#include "InputAudioCheck.h"
#include "StemFolderTarget.h"
#include "WorkFolder.h"
#include "jobclient/EngineFolder.h"
#include "jobclient/JobClient.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Exit statuses, as --help lists them.
constexpr int exitSeparated = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitCancelled = 130;

// Ctrl-C (or SIGTERM, SIGHUP) once cancels the job; twice stops waiting for
// the engine. Either way the program ends through main, which removes its work folder.
std::atomic<int> interruptions { 0 };

void onInterrupt(int)
{
    ++interruptions;
}

void catchInterruptions()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    // The job client's reads and writes go on where they were.
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
    // A terminal or pipe that went away (a closed window, `| tee` ended by
    // the same Ctrl-C) must not end the program before it has cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
}

// The job log (the plug-in's and the engine's messages) goes to a file so
// that the terminal shows only the progress.
bool redirectStandardOutput(const std::filesystem::path& logFile)
{
    std::fflush(stdout);
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0;
    ::close(fd);
    return ok;
}

struct Options
{
    std::string audio;
    std::string output;
    bool flac = false;
    bool overwrite = false;
    bool verbose = false;
};

// The names of the files a run writes that the folder already has, as
// anything: a stem of either format, or the groove's copy.
juce::StringArray filesARunWouldReplace(const juce::File& folder, bool groove)
{
    juce::StringArray names;
    for (const auto& stem : ConsoleJobView::sevenStemNames())
        for (const char* extension : { ".wav", ".flac" })
            names.add(stem + extension);
    if (groove)
        names.add("drum-groove.wav");
    juce::StringArray found;
    for (const auto& name : names)
    {
        struct stat status
        {
        };
        if (::lstat(folder.getChildFile(name).getFullPathName().toRawUTF8(), &status) == 0)
            found.add(name);
    }
    return found;
}

int refuseOutputFolder(const juce::String& reason)
{
    std::fprintf(stderr, "Cannot use the output folder: %s\n", reason.toRawUTF8());
    return exitUsage;
}

int separate(const Options& options)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    const bool groove = options.audio.empty();
    if (!groove)
        if (const auto reason = unusableInputAudio(here.getChildFile(options.audio).getFullPathName().toStdString());
            !reason.empty())
        {
            std::fprintf(stderr, "Cannot separate %s: %s\n", options.audio.c_str(), reason.c_str());
            return exitUsage;
        }

    const juce::File userAudio = groove ? juce::File() : here.getChildFile(options.audio);
    const juce::File output =
        here.getChildFile(!options.output.empty() ? juce::String(options.output)
                                                  : (groove ? juce::String("drum-groove-stems")
                                                            : userAudio.getFileNameWithoutExtension() + "-stems"));

    // The stems land under their own names: an input file of such a name in
    // the output folder would be overwritten by its own stem.
    for (const auto& name : ConsoleJobView::sevenStemNames())
        for (const char* extension : { ".wav", ".flac" })
            if (const auto stem = output.getChildFile(name + extension); !groove && stem == userAudio)
                return refuseOutputFolder("the stem " + stem.getFileName() + " would replace the input file");

    if (!options.overwrite)
        if (const auto existing = filesARunWouldReplace(output, groove); !existing.isEmpty())
            return refuseOutputFolder(output.getFullPathName() + " already holds stems ("
                                      + existing.joinIntoString(", ")
                                      + "); give --overwrite to replace them, or -o another folder");

    // A folder this run makes and fills with nothing goes again when the
    // job fails, so a failed run leaves no empty "<name>-stems" behind.
    const bool outputIsNew = !output.exists();
    const auto removeOutputIfEmpty = [&output, outputIsNew] {
        std::error_code ec;
        if (outputIsNew && output.isDirectory()
            && std::filesystem::is_empty(output.getFullPathName().toStdString(), ec))
            std::filesystem::remove(output.getFullPathName().toStdString(), ec);
    };

    // Before anything runs: a job whose stems cannot land is not started.
    if (const auto reason = unusableOutputFolder(output.getFullPathName().toStdString()); !reason.empty())
        return refuseOutputFolder(reason);

    std::unique_ptr<WorkFolder> workFolder;
    try
    {
        workFolder = std::make_unique<WorkFolder>();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        removeOutputIfEmpty();
        return exitFailed;
    }
    const juce::File work(workFolder->path().string());
    const juce::File audio = groove ? work.getChildFile("drum-groove.wav") : userAudio;
    const auto existing = options.overwrite ? FolderFileCopy::Existing::replace : FolderFileCopy::Existing::keep;

    if (groove)
    {
        if (!writeWavFile(audio, renderDrumGroove(44100.0), 44100.0))
        {
            std::fprintf(stderr, "Cannot render the drum groove\n");
            removeOutputIfEmpty();
            return exitFailed;
        }
        if (const auto reason =
                FolderFileCopy::copy(audio.getFullPathName().toStdString(), output.getFullPathName().toStdString(),
                                     "drum-groove.wav", existing);
            !reason.empty())
            std::fprintf(stderr, "Cannot copy the drum groove to %s (%s)\n", output.getFullPathName().toRawUTF8(),
                         reason.c_str());
    }

    // Outside the work folder, so that it outlives a failed job for reading.
    const auto logFile = options.verbose ? std::filesystem::path() : makeTemporaryFile("vorami-separate-", ".log");
    if (!options.verbose && (logFile.empty() || !redirectStandardOutput(logFile)))
        std::fprintf(stderr, "Cannot write a log file in the temporary folder; logging here\n");
    const auto removeLog = [&logFile] {
        std::error_code ec;
        if (!logFile.empty())
            std::filesystem::remove(logFile, ec);
    };

    std::fprintf(stderr, "Engine: %s\n", engineHostFile().getFullPathName().toRawUTF8());

    StemFolderTarget target(work, output, existing);
    ConsoleJobView view(audio.getFileName(), options.flac, interruptions);
    if (interruptions == 0)
    {
        // Nobody watches a window here: look for the engine's port every
        // 5 ms instead of every 3 s (the job starts as soon as the engine
        // listens), with the same patience in all, and ask for progress every
        // 10 ms, so that the job's end is seen at once.
        JobTimings timings;
        timings.settleAfterSpawn = 100;
        timings.connectRetry = 5;
        timings.maxConnectAttempts = timings.maxConnectAttempts * 600;
        timings.pollPeriod = 10;
        JobClient client(target, view, timings);
        client.loadAudioFile(audio, false);
        bool cancelAsked = false;
        while (client.isProcessing() && interruptions < 2)
        {
            view.runPostedCalls(100);
            if (interruptions > 0 && !cancelAsked)
            {
                cancelAsked = true;
                view.endProgressLine();
                std::fprintf(stderr, "Cancelling...\n");
                client.requestCancel();
            }
        }
        view.runPostedCalls(0);
    }

    // A failure that came before the interruption is the job's own: its log stays.
    if (!view.succeeded && interruptions > 0 && !view.failed)
    {
        removeLog();
        removeOutputIfEmpty();
        std::fprintf(stderr, "Cancelled.\n");
        return exitCancelled;
    }

    if (view.succeeded)
    {
        if (!target.writtenFiles.isEmpty())
        {
            juce::StringArray names;
            for (const auto& file : target.writtenFiles)
                names.add(juce::File(file).getFileName());
            std::fprintf(stderr, "Stems in %s: %s\n", output.getFullPathName().toRawUTF8(),
                         names.joinIntoString(" ").toRawUTF8());
        }
        if (target.failedCopies.isEmpty())
        {
            removeLog();
            return exitSeparated;
        }
        for (const auto& failure : target.failedCopies)
            std::fprintf(stderr, "%s\n", failure.toRawUTF8());
        // Only the stems stay behind, not the copy of the input nor the
        // groove rendered into the work folder (never the user's own file).
        target.inputFolder().deleteRecursively();
        if (audio.isAChildOf(work))
            audio.deleteFile();
        workFolder->keep();
        std::fprintf(stderr, "The stems are in %s\n", target.stemsFolder().getFullPathName().toRawUTF8());
    }
    else if (!view.failed)
        std::fprintf(stderr, "The separation did not finish.\n");

    if (!logFile.empty())
        std::fprintf(stderr, "The job's log is kept in %s\n", logFile.c_str());
    removeOutputIfEmpty();
    return exitFailed;
}
}

int main(int argc, char** argv)
{
    CLI::App app { "Separates a drum recording (WAV, AIFF, FLAC or MP3) into the stems kick, snare, hh, toms, "
                   "ride, crash and other with the Vorami engine. Without a file it separates a short drum "
                   "groove that it renders itself." };
    app.footer("Exit status: 0 the stems were written, 1 the separation failed, 2 the command cannot be carried "
               "out as given (unknown option, an input that is missing or not readable audio, an output folder "
               "that cannot be used or already holds stems), 130 cancelled.");
    Options options;
    std::string enginePath;
    app.add_option("audio", options.audio, "Audio file to separate")->type_name("FILE");
    app.add_option("-o,--output", options.output, "Folder for the stems (default: <file name>-stems here)")
        ->type_name("FOLDER");
    app.add_flag("--flac", options.flac, "Write FLAC stems instead of WAV");
    app.add_flag("--overwrite", options.overwrite,
                 "Write into a folder that already holds stems, replacing those of the same names");
    app.add_option("--engine-dir", enginePath, "Engine folder (default: $PEXORA_ENGINE_DIR, else the installed one)")
        ->type_name("FOLDER");
    app.add_flag("-v,--verbose", options.verbose, "Print the job's log instead of writing it to a file");
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // CLI11's own codes (105 for a failed check) are not ours to expose.
        return app.exit(e) == 0 ? exitSeparated : exitUsage;
    }

    if (!enginePath.empty())
        ::setenv("PEXORA_ENGINE_DIR",
                 juce::File::getCurrentWorkingDirectory().getChildFile(enginePath).getFullPathName().toRawUTF8(), 1);

    catchInterruptions();
    return separate(options);
}

// vorami-separate: separates a drum recording into the seven stems with the
// installed engine, through the plug-in's own job client.

#include "ConsoleJobView.h"
#include "DrumGroove.h"
#include "FolderFileCopy.h"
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

int separate(const std::string& audioPath, const std::string& outputPath, bool flac, bool verbose)
{
    std::unique_ptr<WorkFolder> workFolder;
    try
    {
        workFolder = std::make_unique<WorkFolder>();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return exitFailed;
    }
    const juce::File work(workFolder->path().string());

    const auto here = juce::File::getCurrentWorkingDirectory();
    const juce::File audio = audioPath.empty() ? work.getChildFile("drum-groove.wav") : here.getChildFile(audioPath);
    const juce::File output =
        here.getChildFile(outputPath.empty() ? (audioPath.empty() ? juce::String("drum-groove-stems")
                                                                  : audio.getFileNameWithoutExtension() + "-stems")
                                             : juce::String(outputPath));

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
    {
        std::fprintf(stderr, "Cannot use the output folder: %s\n", reason.c_str());
        return exitFailed;
    }

    // The stems land under their own names: an input file of such a name in
    // the output folder would be overwritten by its own stem.
    for (const auto& name : ConsoleJobView::sevenStemNames())
        for (const char* extension : { ".wav", ".flac" })
            if (const auto stem = output.getChildFile(name + extension); stem == audio)
            {
                std::fprintf(stderr, "Cannot use the output folder: the stem %s would replace the input file\n",
                             stem.getFileName().toRawUTF8());
                return exitFailed;
            }

    if (audioPath.empty())
    {
        if (!writeWavFile(audio, renderDrumGroove(44100.0), 44100.0))
        {
            std::fprintf(stderr, "Cannot render the drum groove\n");
            return exitFailed;
        }
        if (const auto reason =
                FolderFileCopy::copy(audio.getFullPathName().toStdString(), output.getFullPathName().toStdString(),
                                     "drum-groove.wav", FolderFileCopy::Existing::replace);
            !reason.empty())
            std::fprintf(stderr, "Cannot copy the drum groove to %s: %s\n", output.getFullPathName().toRawUTF8(),
                         reason.c_str());
    }

    // Outside the work folder, so that it outlives a failed job for reading.
    const auto logFile = verbose ? std::filesystem::path() : makeTemporaryFile("vorami-separate-", ".log");
    if (!verbose && (logFile.empty() || !redirectStandardOutput(logFile)))
        std::fprintf(stderr, "Cannot write a log file in the temporary folder; logging here\n");

    std::fprintf(stderr, "Engine: %s\n", engineHostFile().getFullPathName().toRawUTF8());

    StemFolderTarget target(work, output);
    ConsoleJobView view(audio.getFileName(), flac);
    {
        // Nobody watches a window here: look for the engine's port every
        // 100 ms instead of every 3 s, with the same patience in all.
        JobTimings timings;
        timings.settleAfterSpawn = 100;
        timings.connectRetry = 100;
        timings.maxConnectAttempts = timings.maxConnectAttempts * 30;
        JobClient client(target, view, timings);
        client.loadAudioFile(audio, false);
        bool cancelAsked = false;
        while (client.isProcessing() && interruptions < 2)
        {
            view.runPostedCalls(100);
            if (interruptions > 0 && !cancelAsked)
            {
                cancelAsked = true;
                std::fprintf(stderr, "\nCancelling...\n");
                client.requestCancel();
            }
        }
        view.runPostedCalls(0);
    }

    const auto removeLog = [&logFile] {
        std::error_code ec;
        if (!logFile.empty())
            std::filesystem::remove(logFile, ec);
    };
    if (view.cancelled || interruptions > 0)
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
            std::fprintf(stderr, "Stems in %s:\n", output.getFullPathName().toRawUTF8());
            for (const auto& file : target.writtenFiles)
                std::fprintf(stderr, "  %s\n", juce::File(file).getFileName().toRawUTF8());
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
        std::fprintf(stderr, "The job's log: %s\n", logFile.c_str());
    removeOutputIfEmpty();
    return exitFailed;
}
}

int main(int argc, char** argv)
{
    CLI::App app { "Separates a drum recording (WAV, AIFF, FLAC or MP3) into the stems kick, snare, hh, toms, "
                   "ride, crash and other with the Vorami engine. Without a file it separates a short drum "
                   "groove that it renders itself." };
    app.footer("Exit status: 0 the stems were written, 1 the separation failed, 2 usage error "
               "(unknown option, missing or unreadable input file), 130 cancelled.");
    std::string audioPath, outputPath, enginePath;
    bool flac = false, verbose = false;
    // A FIFO or device passes the existence check but would leave the job
    // waiting for a file that never becomes readable.
    const CLI::Validator regularFile(
        [](std::string& path) {
            return std::filesystem::is_regular_file(path) ? std::string() : "Not a regular file: " + path;
        },
        "FILE");
    app.add_option("audio", audioPath, "Audio file to separate")->check(CLI::ExistingFile)->check(regularFile);
    app.add_option("-o,--output", outputPath, "Folder for the stems (default: <file name>-stems here)");
    app.add_flag("--flac", flac, "Write FLAC stems instead of WAV");
    app.add_option("--engine-dir", enginePath, "Engine folder (default: $PEXORA_ENGINE_DIR, else the installed one)");
    app.add_flag("-v,--verbose", verbose, "Print the job's log instead of writing it to a file");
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

    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);

    return separate(audioPath, outputPath, flac, verbose);
}

// vorami-separate: separates a drum recording into the seven stems with the
// installed engine, through the plug-in's own job client.

#include "ConsoleJobView.h"
#include "DrumGroove.h"
#include "StemFolderTarget.h"
#include "jobclient/EngineFolder.h"
#include "jobclient/JobClient.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };

void onInterrupt(int)
{
    interrupted = true;
}

// The job log (the plug-in's and the engine's messages) goes to a file so
// that the terminal shows only the progress.
bool redirectStandardOutput(const juce::File& logFile)
{
    std::fflush(stdout);
    const int fd = ::open(logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0;
    ::close(fd);
    return ok;
}
}

int main(int argc, char** argv)
{
    CLI::App app { "Separates a drum recording (WAV, AIFF, FLAC or MP3) into the stems kick, snare, hh, toms, "
                   "ride, crash and other with the Vorami engine. Without a file it separates a short drum "
                   "groove that it renders itself." };
    std::string audioPath, outputPath, enginePath;
    bool flac = false, verbose = false;
    app.add_option("audio", audioPath, "Audio file to separate")->check(CLI::ExistingFile);
    app.add_option("-o,--output", outputPath, "Folder for the stems (default: <file name>-stems here)");
    app.add_flag("--flac", flac, "Write FLAC stems instead of WAV");
    app.add_option("--engine-dir", enginePath, "Engine folder (default: $PEXORA_ENGINE_DIR, else the installed one)");
    app.add_flag("-v,--verbose", verbose, "Print the job's log instead of writing it to a file");
    CLI11_PARSE(app, argc, argv);

    if (!enginePath.empty())
        ::setenv("PEXORA_ENGINE_DIR", juce::File::getCurrentWorkingDirectory().getChildFile(enginePath).getFullPathName().toRawUTF8(), 1);

    const auto work = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("vorami-separate", "");
    if (!work.createDirectory())
    {
        std::fprintf(stderr, "Cannot make a work folder in %s\n", work.getParentDirectory().getFullPathName().toRawUTF8());
        return 1;
    }

    juce::File audio;
    juce::File output;
    if (audioPath.empty())
    {
        audio = work.getChildFile("drum-groove.wav");
        if (!writeWavFile(audio, renderDrumGroove(44100.0), 44100.0))
        {
            std::fprintf(stderr, "Cannot render the drum groove\n");
            return 1;
        }
        output = juce::File::getCurrentWorkingDirectory().getChildFile(outputPath.empty() ? "drum-groove-stems" : outputPath);
        output.createDirectory();
        audio.copyFileTo(output.getChildFile("drum-groove.wav"));
    }
    else
    {
        audio = juce::File::getCurrentWorkingDirectory().getChildFile(audioPath);
        output = juce::File::getCurrentWorkingDirectory().getChildFile(
            outputPath.empty() ? audio.getFileNameWithoutExtension() + "-stems" : juce::String(outputPath));
    }

    const auto logFile = work.getChildFile("separation.log");
    if (!verbose && !redirectStandardOutput(logFile))
        std::fprintf(stderr, "Cannot write the log file %s; logging here\n", logFile.getFullPathName().toRawUTF8());

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program at once
    ::sigaction(SIGINT, &action, nullptr);

    std::fprintf(stderr, "Engine: %s\n", engineHostFile().getFullPathName().toRawUTF8());

    StemFolderTarget target(work, output);
    ConsoleJobView view(audio.getFileName(), flac);
    {
        JobClient client(target, view);
        client.loadAudioFile(audio, false);
        bool cancelAsked = false;
        while (client.isProcessing())
        {
            view.runPostedCalls(100);
            if (interrupted && !cancelAsked)
            {
                cancelAsked = true;
                std::fprintf(stderr, "\nCancelling...\n");
                client.requestCancel();
            }
        }
        view.runPostedCalls(0);
    }

    if (view.succeeded)
    {
        std::fprintf(stderr, "Stems in %s:\n", output.getFullPathName().toRawUTF8());
        for (const auto& file : target.writtenFiles)
            std::fprintf(stderr, "  %s\n", juce::File(file).getFileName().toRawUTF8());
        work.deleteRecursively();
        return 0;
    }

    if (!verbose)
        std::fprintf(stderr, "The job's log: %s\n", logFile.getFullPathName().toRawUTF8());
    if (view.cancelled)
    {
        std::fprintf(stderr, "Cancelled.\n");
        return 130;
    }
    if (!view.failed)
        std::fprintf(stderr, "The separation did not finish.\n");
    return 1;
}

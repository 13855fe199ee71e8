#pragma once

#include "jobclient/EngineSession.h"
#include "jobclient/JobFlags.h"
#include "jobclient/JobTarget.h"
#include "jobclient/JobTimings.h"
#include "jobclient/JobView.h"
#include "jobclient/ProgressUpdater.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The plug-in side of separation jobs: prepares the input, has the engine
// session start and connect the engine host, sends the job, follows progress,
// cancels on request, acknowledges completion and has the stems loaded. One
// per editor; one job at a time; a new job replaces the last one's engine,
// reader, connection and progress thread. The steps that change the window
// run on the message thread.
class JobClient
{
public:
    JobClient(JobTarget& target, JobView& view, JobTimings timings = {});
    ~JobClient();

    JobClient(const JobClient&) = delete;
    JobClient& operator=(const JobClient&) = delete;

    // Engine host to start; the engine folder's "enginehost" by default.
    void setEngineHostFile(const juce::File& file) { engineHostFile = file; }

    // Message thread. A chosen or dropped file: validates it, shows the busy
    // state, empties the input and stems folders, copies the file in and
    // starts the job thread. `fromChooser` adds the chooser's own log line.
    void loadAudioFile(const juce::File& file, bool fromChooser);
    void loadAudioFileFromFile(const juce::File& file) { loadAudioFile(file, false); }

    // Message thread. A recording has just stopped: its file already lies in
    // the input folder.
    void startRecordedJob();

    // Message thread. A cancel request (the progress bar was clicked).
    void requestCancel();

    // Message thread. Ends every thread, tells the engine to quit and kills
    // it; never waits on a connection attempt or a reply.
    void teardown();

    // A recording was armed: the job that follows may be cancelled.
    void allowCancel();

    bool clearTempInputDirectory();
    bool clearOutputDirectory();

    // Message-thread state shown by the window.
    bool isProcessing() const { return processing; }
    juce::File getAudioFile();

    // The control connection (tests look at it).
    IPCClient& connection() { return session.connection(); }

private:
    class JobThread : public juce::Thread
    {
    public:
        explicit JobThread(std::function<void()> job);
        ~JobThread() override;
        void run() override { job(); }

    private:
        std::function<void()> job;
    };

    // Message thread: a new job replaces the last one's pending calls.
    int beginJob();

    // The project's folders and recording as a job found them when it
    // started; the project may move to others (a restore, the settings page)
    // while the job runs.
    struct Folders
    {
        juce::File input, stems, recording;
    };

    // A chosen file's copy into the input folder, made on the job thread
    // while the engine starts; the file set aside from the project's own
    // folders lives until then.
    struct InputCopy
    {
        juce::File source, copy;
        std::shared_ptr<juce::TemporaryFile> setAside;
    };

    // Job thread.
    void processAudio(int job, Folders folders, std::shared_ptr<InputCopy> inputCopy);
    void endLastJob();
    bool connectToEngine();
    void startProgressUpdater(int job);
    bool sleepOnJobThread(int ms);

    // Posts a call that runs only while this client still exists.
    void post(std::function<void()> call);

    // Message thread steps.
    // Shows the failure and returns true when the project has no input or stems folder.
    bool refuseWithoutProjectFolders();
    void showBusyState();
    void startJobThread(std::shared_ptr<InputCopy> inputCopy = nullptr);
    void showFailure(const juce::String& title, const juce::String& message);
    void progressDisplay(double progress, bool completed);
    void completion();
    void stemsLoadedStep(bool loaded);
    void cancelFinished();

    // Progress thread.
    void carryOutCancel();
    // The job cannot go on: a requested cancel finishes as a cancel, anything
    // else tells the engine to quit and shows the message.
    void endLostJob(const juce::String& message);

    void joinJobThread();
    void joinLoader();

    JobTarget& target;
    JobView& view;
    const JobTimings timings;

    Folders jobFolders;       // message thread: the running job's
    std::mutex audioFileLock; // message and job thread
    juce::File audioFile;
    double fileSampleRate = 44100.0;
    juce::File engineHostFile;
    EngineSession session;
    std::unique_ptr<ProgressUpdater> progressUpdater;
    std::unique_ptr<JobThread> processingThread;
    std::thread loaderThread;

    JobFlags flags;

    bool processing = false;  // message thread only
    double progressValue = 0; // message thread only

    // Posted calls run only while the client lives and only for the job that
    // posted them: a late call of a replaced job must not act on the next.
    struct Life
    {
        std::atomic<bool> alive { true };
        std::atomic<int> job { 0 };
    };
    const std::shared_ptr<Life> life = std::make_shared<Life>();
    // The job a worker thread posts for; 0 on the message thread (the current job).
    static thread_local int postingJob;
    // Reads a chosen file's sample rate.
    juce::AudioFormatManager formatManager;
};

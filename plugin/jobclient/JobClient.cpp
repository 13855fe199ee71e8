/*
 * Takes a chosen or recorded audio file through an external engine to loaded stems, using several
 * threads. The message thread prepares the folders and starts a job thread, which copies the
 * input, starts the engine, connects and sends the start command. A progress updater then follows
 * the job until it completes, is lost or is cancelled, and a loader thread reads the finished
 * stems. These threads change the view through post, which tags each call with a job number so
 * that calls of an older job are dropped. Cancel and shutdown requests travel in flags, and
 * audioFileLock guards the current file.
 */
#include "jobclient/JobClient.h"

#include "jobclient/EngineCommands.h"
#include "jobclient/EngineFolder.h"
#include "jobclient/JobFolders.h"
#include "jobclient/JobLog.h"
#include "jobclient/ShortMessage.h"
#include "jobclient/StartCommand.h"
#include "platform/RegularFileInputStream.h"

#include <optional>

namespace
{
const juce::String communicationError = "Communication Error";
const juce::String separationError = "Separation Error";
}

JobClient::JobThread::JobThread(std::function<void()> jobToRun)
    : juce::Thread("Separation Job"), job(std::move(jobToRun))
{
}

JobClient::JobThread::~JobThread()
{
    // Done here, before the job member is destroyed, because the thread may still be executing it.
    // The wait has no limit.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);
}

// The session keeps a reference to the timings, so it is given the member and not the parameter,
// which ends with the constructor.
JobClient::JobClient(JobTarget& jobTarget, JobView& jobView, JobTimings jobTimings)
    : target(jobTarget), view(jobView), timings(jobTimings), engineHostFile(::engineHostFile()),
      session([this](std::function<void()> call) { view.postToMessageThread(std::move(call)); }, timings)
{
    formatManager.registerBasicFormats();
}

JobClient::~JobClient()
{
    teardown();
}

// Returns a copy taken under the lock, because the job thread can replace the file with the
// recording.
juce::File JobClient::getAudioFile()
{
    std::lock_guard<std::mutex> lock(audioFileLock);
    return audioFile;
}

// The job a worker thread belongs to, set when that thread starts its work. 0, as on the message
// thread, makes post use the current job.
thread_local int JobClient::postingJob = 0;

// Runs the call on the message thread if its job is still the current one by then. A call posted
// by job 3 after job 4 has begun finds 4 in life->job and is dropped. The posted call has its own
// copy of life and tests it before touching this object.
void JobClient::post(std::function<void()> call)
{
    const int job = postingJob != 0 ? postingJob : life->job.load();
    view.postToMessageThread([life = life, job, call = std::move(call)] {
        if (life->alive && life->job == job)
            call();
    });
}

int JobClient::beginJob()
{
    // From here on, calls posted under earlier numbers no longer run.
    return ++life->job;
}

//==============================================================================
// Message thread: starting a job

void JobClient::showBusyState()
{
    processing = true;
    view.showBusy(true);
    view.repaintEditor();
    view.enableControls(false);
    allowCancel();
}

void JobClient::allowCancel()
{
    // A request left from an earlier job must not cancel this one.
    flags.cancelRequested = false;
    flags.cancellable = true;
    flags.cancelInProgress = false;
}

// True means refused, with the failure already shown, so the caller just returns.
bool JobClient::refuseWithoutProjectFolders()
{
    // An empty path would put the copy in the file system's root and send the
    // engine an empty folder.
    if (target.inputFolder().getFullPathName().isNotEmpty() && target.stemsFolder().getFullPathName().isNotEmpty())
        return false;
    jobLog("The project has no input or stems folder\n");
    showFailure(separationError, "The project has no input or stems folder; nothing was separated.");
    return true;
}

// Message thread. The order matters: the file is checked and, if need be, set aside, the old job
// thread is joined, the folders are emptied and then the new thread starts. An empty path, a
// missing file or a folder is ignored without a message.
void JobClient::loadAudioFile(const juce::File& file, bool fromChooser)
{
    if (file.getFullPathName().isEmpty() || !file.exists() || file.isDirectory())
        return;
    // A FIFO or device would hang the reads and the copy below.
    if (!platform::RegularFile::open(file.getFullPathName().toStdString()).isOpen())
    {
        jobLog("Not a regular file: %s\n", file.getFullPathName().toRawUTF8());
        return;
    }
    if (refuseWithoutProjectFolders())
        return;

    // A file chosen from the project's own input or stems folder (its last
    // input, a stem to split again) would go when they are emptied below: it
    // is set aside first, and its copy in the input folder stands for it.
    const auto copy = target.inputFolder().getChildFile(file.getFileName());
    const bool inProjectFolders = file.isAChildOf(target.inputFolder()) || file.isAChildOf(target.stemsFolder());
    // The temporary file is deleted with its last owner, so ownership is shared until the job
    // thread has copied it. For stems/a.wav, the content goes to the temporary file, the folders
    // are emptied, and the job copies it to input/a.wav.
    auto setAside = std::make_shared<juce::TemporaryFile>(file.getFileExtension());
    if (inProjectFolders && !file.copyFileTo(setAside->getFile()))
    {
        showFailure(separationError, "The audio file could not be copied into the project's input folder.");
        return;
    }
    const auto source = inProjectFolders ? setAside->getFile() : file;

    {
        std::lock_guard<std::mutex> lock(audioFileLock);
        // For a file from the project's folders this names the copy, which the job thread writes
        // before it tests that the file exists.
        audioFile = inProjectFolders ? copy : file;
    }

    // Read now, while the original is still there; the folders are emptied further down.
    if (const auto reader = createRegularFileReader(formatManager, file))
    {
        fileSampleRate = reader->sampleRate;
        jobLog("Detected file sample rate: %f\n", fileSampleRate);
    }
    else
    {
        fileSampleRate = 44100.0;
        jobLog("Could not read file sample rate; defaulting to 44100\n");
    }

    showBusyState();

    // The stems of the last input stop being playable now, not when the new
    // job completes: a cancelled or failed job must not leave them behind
    // with their folder emptied.
    target.setStemsLoaded(false);
    view.setWaveformReady(false);
    view.showStemsUnloaded();

    // The last job's thread may still be copying its file into the input folder.
    joinJobThread();
    // A refusal for the input folder ends the test before the stems folder is touched.
    if (!clearTempInputDirectory() || !clearOutputDirectory())
    {
        showFailure(separationError,
                    "The project's folders are not the plug-in's own; nothing was deleted or separated.");
        return;
    }

    progressValue = 0;
    view.setWaveformReady(false);
    view.repaintEditor();
    if (fromChooser)
        jobLog("Starting audio processing thread\n");
    // Without a set-aside file the last member is null, as there is nothing to delete after the
    // copy.
    startJobThread(std::make_shared<InputCopy>(InputCopy { source, copy, inProjectFolders ? setAside : nullptr }));
}

void JobClient::startRecordedJob()
{
    if (refuseWithoutProjectFolders())
        return;
    showBusyState();
    jobLog("Starting audio processing thread\n");
    target.setStemsLoaded(false);
    view.showStemsUnloaded();
    // The input folder is not emptied here: this job has no InputCopy that would put a file back.
    if (!clearOutputDirectory())
    {
        showFailure(separationError,
                    "The project's stems folder is not the plug-in's own; nothing was deleted or separated.");
        return;
    }
    // No thread may start once teardown has begun, since nothing would join it.
    if (!flags.shuttingDown)
        startJobThread();
}

void JobClient::startJobThread(std::shared_ptr<InputCopy> inputCopy)
{
    // A job thread still starting an older engine gives way to this one.
    joinJobThread();
    const int job = beginJob();
    // Read on the message thread and handed over as a copy, so a job keeps the folders it started
    // with even if the target's change.
    jobFolders = { target.inputFolder(), target.stemsFolder(), target.lastRecordingFile() };
    // The job thread holds the only reference, so a set-aside file goes once it is copied.
    processingThread =
        std::make_unique<JobThread>([this, job, folders = jobFolders, inputCopy = std::move(inputCopy)]() mutable {
            processAudio(job, folders, std::move(inputCopy));
        });
    processingThread->startThread();
}

// Waits without limit, relying on the job thread's sleeps and reply waits to end at an exit
// request. notify wakes a thread that is inside sleepOnJobThread. The job thread itself must not
// call this, as it would wait for its own end.
void JobClient::joinJobThread()
{
    if (processingThread != nullptr)
    {
        processingThread->signalThreadShouldExit();
        processingThread->notify();
        processingThread->waitForThreadToExit(-1);
        processingThread.reset();
    }
}

namespace
{
// True means the job may go on: the folder was emptied, or there is none to empty. False is kept
// for an existing folder that fails the ownership check, and then no file in it is deleted.
bool clearProjectFolder(const juce::File& folder, const char* leafName)
{
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return true;
    if (!isPluginProjectFolder(folder, leafName))
    {
        jobLog("Refusing to empty a folder that is not the plug-in's own: %s\n", folder.getFullPathName().toRawUTF8());
        return false;
    }
    deleteFilesIn(folder);
    return true;
}
}

bool JobClient::clearTempInputDirectory()
{
    jobLog("clearTempInputDirectory\n");
    return clearProjectFolder(target.inputFolder(), "input");
}

bool JobClient::clearOutputDirectory()
{
    jobLog("clearOutputDirectory\n");
    return clearProjectFolder(target.stemsFolder(), "stems");
}

//==============================================================================
// Job thread

bool JobClient::sleepOnJobThread(int ms)
{
    // Thread::wait can be ended early by notify, which a plain sleep cannot; the sleep serves
    // callers that are not on a JUCE thread.
    if (auto* thread = juce::Thread::getCurrentThread())
        thread->wait(ms);
    else
        juce::Thread::sleep(ms);
    // False tells the caller to give up, whether or not the full time has passed.
    return !flags.shuttingDown && !juce::Thread::currentThreadShouldExit();
}

void JobClient::endLastJob()
{
    // The updater's callbacks use the session, so it stops before the session's engine is ended.
    if (progressUpdater != nullptr)
        progressUpdater->stop(-1); // its exchanges end at the exit request
    session.endPrevious();
}

// Works through the stages in order and returns at the first that fails, after posting the message
// for it; an exit request returns silently. On success it ends while the engine is still working,
// and the progress updater takes over.
void JobClient::processAudio(int job, Folders folders, std::shared_ptr<InputCopy> inputCopy)
{
    // Set before the first post, so that even the earliest call carries this job's number.
    postingJob = job;
    jobLog("process audio started\n");
    post([this] { view.setTransportEnabled(false); });

    // The engine loads its libraries while a chosen file is copied in; a
    // copy that fails ends the engine again and the job says why, as before.
    std::optional<EngineSession::Spawn> spawned;
    if (inputCopy != nullptr)
    {
        // A missing engine is not reported yet; the copy is still made and the test further down
        // gives the message.
        if (engineHostFile.existsAsFile())
        {
            endLastJob();
            spawned = session.spawn(engineHostFile);
        }
        const bool copied = inputCopy->source.copyFileTo(inputCopy->copy);
        // Drops the last reference, which deletes a set-aside file now instead of at the end of
        // the job.
        inputCopy.reset();
        if (!copied)
        {
            jobLog("Failed to copy the audio file to the temporary input folder\n");
            // Ends the engine started just above; with none started it still clears away the last
            // one.
            session.endPrevious();
            post([this] {
                showFailure(separationError, "The audio file could not be copied into the project's input folder.");
            });
            return;
        }
        if (flags.shuttingDown || juce::Thread::currentThreadShouldExit())
            return;
    }

    juce::File jobFile;
    {
        std::lock_guard<std::mutex> lock(audioFileLock);
        // An existing recording takes the place of the stored file, and getAudioFile returns it
        // from then on.
        if (folders.recording.existsAsFile())
            audioFile = folders.recording;
        jobFile = audioFile;
    }
    if (!jobFile.existsAsFile())
    {
        jobLog("audioFile does not exist\n");
        // An engine started ahead of the copy would otherwise stay behind without a job.
        if (spawned)
            session.endPrevious();
        post([this] { showFailure(separationError, "There is no audio file to separate."); });
        return;
    }

    // The last job's threads and engine go first.
    if (!spawned)
        endLastJob();

    if (!engineHostFile.existsAsFile())
    {
        jobLog("The engine host is missing: %s\n", engineHostFile.getFullPathName().toRawUTF8());
        post([this, path = engineHostFile.getFullPathName()] {
            showFailure(separationError, "The separation engine is not installed:\n" + path);
        });
        return;
    }

    // Reached with no result by a recorded job, which had no copy to overlap with the engine's
    // start.
    if (!spawned)
        spawned = session.spawn(engineHostFile);
    switch (*spawned)
    {
        case EngineSession::Spawn::noFreePort:
            post([this] { showFailure(separationError, "No free local port was found for the separation engine."); });
            return;
        case EngineSession::Spawn::notStarted:
            post([this] { showFailure(separationError, "The separation engine could not be started."); });
            return;
        case EngineSession::Spawn::started: break;
    }

    // Gives the engine time before the first connection attempt, and ends early at an exit
    // request.
    if (!sleepOnJobThread(timings.settleAfterSpawn))
        return;
    if (!connectToEngine())
        return;

    EngineJobSettings settings;
    settings.forceCpu = !isRunningOnAppleSiliconCPU();
    settings.inputFolder = folders.input;
    settings.stemsFolder = folders.stems;
    // In stand-alone use a 44100 Hz file asks for 44100 Hz stems; otherwise the target's rate, say
    // 48000, is asked for whatever the file has.
    settings.outputRate = target.isStandalone() ? fileSampleRate : target.sampleRate();
    settings.flacStems = view.stemFileFormat() != 0;
    const auto command = buildStartCommand(buildEngineArguments(settings));

    if (!session.connection().sendCommand(command))
    {
        jobLog("Failed to send start command to Python script\n");
        post([this] { showFailure(communicationError, "Failed to send start command to the Python script."); });
        return;
    }

    jobLog("Sent start command to Python script\n");
    // Read here, before the updater exists, so that two threads do not compete for the first
    // reply.
    const auto reply = session.connection().receiveResponse(timings.startReplyTimeout);
    // Tested before the void reply, because an exit request also ends the wait with void and must
    // not be shown as a communication error.
    if (flags.shuttingDown || juce::Thread::currentThreadShouldExit())
        return;
    if (reply.isVoid())
    {
        jobLog("No valid response received from Python script\n");
        post([this] { showFailure(communicationError, "No valid response received from the Python script."); });
        return;
    }
    jobLog("Received response: %s\n", juce::JSON::toString(reply).toRawUTF8());

    // A well-formed reply can still carry a refusal, so the text is looked at before the job
    // counts as started.
    if (const auto failure = ProgressUpdater::failureIn(reply); failure.isNotEmpty())
    {
        jobLog("The engine refused the job: %s\n", failure.toRawUTF8());
        session.quitAndDisconnect();
        post([this, failure] { showFailure(communicationError, "The separation engine refused the job: " + failure); });
        return;
    }

    startProgressUpdater(job);
    jobLog("Started progress updater thread\n");
}

void JobClient::startProgressUpdater(int job)
{
    ProgressUpdater::Callbacks callbacks;
    // postingJob is separate for each thread, so the updater's thread has to set its own; setting
    // it here would change the job thread's.
    callbacks.onStart = [job] { postingJob = job; };
    // Reports arrive on the updater's thread, and post moves them to the message thread under this
    // job's number.
    callbacks.onProgress = [this](double progress, bool completed) {
        post([this, progress, completed] { progressDisplay(progress, completed); });
    };
    callbacks.onLost = [this](const juce::String& message) { endLostJob(message); };
    callbacks.engineRunning = [this] { return session.isRunning(); };
    callbacks.engineStoppedMessage = [this](const juce::String& what) { return session.stoppedMessage(what); };
    callbacks.carryOutCancel = [this] { carryOutCancel(); };
    // Replaces the last updater, which endLastJob stopped before this engine was started.
    progressUpdater = std::make_unique<ProgressUpdater>(
        session.connection(), flags,
        ProgressUpdater::Timing { timings.replyTimeout, timings.pollPeriod, timings.unansweredLimit },
        std::move(callbacks));
    progressUpdater->startThread();
}

bool JobClient::connectToEngine()
{
    switch (session.connect(flags, [this](int ms) { return sleepOnJobThread(ms); }))
    {
        case EngineSession::Connect::connected: return true;
        // Silent, because the job is being replaced or the client is closing.
        case EngineSession::Connect::aborted: return false;
        case EngineSession::Connect::cancelled:
            // No updater exists yet to carry out the cancel, so the request is settled here. The
            // engine has already been ended by connect.
            flags.cancelRequested = false;
            flags.cancelInProgress = false;
            post([this] { cancelFinished(); });
            return false;
        case EngineSession::Connect::engineStopped:
        {
            // Composed on the job thread, since it may wait for the engine's last output; the
            // posted call then has just text to show.
            const auto message =
                session.stoppedMessage("The separation engine stopped before it accepted a connection");
            post([this, message] { showFailure(separationError, message); });
            return false;
        }
        case EngineSession::Connect::noConnection:
            post([this] { showFailure(separationError, "The separation engine did not accept a connection."); });
            return false;
        case EngineSession::Connect::foreignPort:
            post([this] { showFailure(separationError, "The engine's port is served by another program."); });
            return false;
    }
    return false;
}

//==============================================================================
// Message thread: progress, completion, cancel

void JobClient::showFailure(const juce::String& title, const juce::String& message)
{
    // Message thread; the worker threads come here through post. Busy state and controls are
    // restored before the alert goes up.
    processing = false;
    view.showBusy(false);
    view.repaintEditor();
    view.enableControls(true);
    view.setTransportEnabled(true);
    view.showAlert(title, message);
}

void JobClient::progressDisplay(double progress, bool completed)
{
    // A report of 1.0 is shown as 0.99, because the stems still have to be loaded; stemsLoadedStep
    // sets 1.0.
    progressValue = juce::jmin(progress, 0.99);
    view.showProgress(progressValue);
    if (completed)
        completion();
    view.repaintEditor();
}

// Confirms the result to the engine, lets it quit and hands the stems to the loader thread. The
// reply is awaited on the message thread for up to replyTimeout, and its content is not used.
void JobClient::completion()
{
    auto& connection = session.connection();
    connection.sendCommand(EngineCommands::ackComplete);
    connection.receiveResponse(timings.replyTimeout);
    // The output reader keeps copying until the engine has exited, so its
    // last lines reach the log too.
    jobLog("ipcClient.disconnect 3\n");
    session.quitAndDisconnect();

    target.setInputAudioFile(getAudioFile());
    view.computeWaveform();

    progressValue = 0.99;
    view.showProgress(progressValue);
    view.repaintEditor();
    view.enableControls(false);

    // Assigning to a std::thread that is still joinable would end the program, so an earlier
    // loader is joined first.
    joinLoader();
    // Folder and names are collected on the message thread and copied, so the loader need not ask
    // the view.
    const auto folder = jobFolders.stems;
    const auto names = view.stemFileNames();
    loaderThread = std::thread([this, folder, names, job = life->job.load()] {
        // A new thread starts at 0, which would make post use whatever job is current when loading
        // ends.
        postingJob = job;
        // Marks the stems as not loaded while loadStems replaces them; stemsLoadedStep sets the
        // mark again on success.
        target.setStemsLoaded(false);
        target.loadStems(folder, names);
        // Both are needed: the folder must exist and at least one stem must have a length above 0.
        const bool loaded = folder.isDirectory() && target.longestStemLength() > 0;
        post([this, loaded] { stemsLoadedStep(loaded); });
    });
}

void JobClient::stemsLoadedStep(bool loaded)
{
    if (!loaded)
    {
        // Playing would give silence or the stems of an earlier job.
        jobLog("No stem could be loaded from %s\n", jobFolders.stems.getFullPathName().toRawUTF8());
        showFailure(separationError, "The separation produced no stems.");
        return;
    }

    target.setStemsLoaded(true);
    // Read once, so the mode recorded in the target is the one shown in the view.
    const auto mode = view.currentModeText();
    target.markProcessed(mode);
    view.showStemsLoaded(target.longestStemLength(), mode);
    view.setWaveformReady(true);
    progressValue = 1.0;
    view.showProgress(progressValue);
    processing = false;
    view.showBusy(false);
    view.repaintEditor();
    view.enableControls(true);
    view.setTransportEnabled(true);
    view.repaintEditor();
}

// Records the request and returns. The connection loop or the progress updater acts on it later,
// depending on how far the job has come.
void JobClient::requestCancel()
{
    // A second click while a cancel runs says so, rather than "cannot".
    if (flags.cancelInProgress)
    {
        jobLog("Cancel action ignored; already in progress.\n");
        return;
    }
    if (!flags.cancellable)
    {
        jobLog("Cancel action ignored; cannot cancel at this time.\n");
        return;
    }
    jobLog("cancelling\n");
    flags.cancelInProgress = true;
    flags.cancellable = false;
    view.setProgressBarEnabled(false);
    jobLog("Progress bar disabled after cancel clicked.\n");
    // Set last: the thread that acts on it may clear cancelInProgress at once, and setting that
    // flag afterwards would leave it on.
    flags.cancelRequested = true;
}

// The common end of a cancel, whether it came before the connection, during the work or together
// with a lost engine.
void JobClient::cancelFinished()
{
    processing = false;
    view.showBusy(false);
    view.repaintEditor();
    view.enableControls(true);
    target.stopRecording();
    view.resetTransportAfterCancel();
    view.enableControls(true);
    view.setTransportEnabled(true);
}

//==============================================================================
// Progress thread

void JobClient::carryOutCancel()
{
    // Runs on the updater's thread. The engine is interrupted and given replyTimeout to answer
    // before it is told to quit.
    auto& connection = session.connection();
    connection.sendCommand(EngineCommands::interrupt);
    connection.receiveResponse(timings.replyTimeout);
    jobLog("ipcClient.disconnect 1\n");
    session.quitAndDisconnect();
    // Waits for the engine's remaining output to reach the log before the cancel is reported as
    // finished.
    session.finishOutputReader();

    post([this] { cancelFinished(); });
    flags.cancelRequested = false;
}

// A loss during a requested cancel counts as that cancel's success, so no failure is shown.
// Otherwise the engine is told to quit, the log gets a shortened message and the alert the full
// one.
void JobClient::endLostJob(const juce::String& message)
{
    if (flags.cancelRequested)
    {
        // The user asked to stop anyway; there is nothing left to interrupt.
        session.connection().disconnect();
        post([this] { cancelFinished(); });
        flags.cancelRequested = false;
        return;
    }

    session.quitAndDisconnect();
    jobLog("Separation job ended: %s\n", shortMessage(message, 1, 200).toRawUTF8());
    post([this, message] { showFailure(separationError, message); });
}

//==============================================================================
// Teardown

void JobClient::joinLoader()
{
    // Not joinable before the first load or after an earlier join, so repeated calls do nothing.
    if (loaderThread.joinable())
        loaderThread.join();
}

void JobClient::teardown()
{
    // exchange returns the old value, so a second call, such as the destructor's after an explicit
    // teardown, returns here.
    if (flags.shuttingDown.exchange(true))
        return;
    life->alive = false; // calls already posted no longer run

    // The job thread's waits all end at an exit request, so this is quick.
    joinJobThread();

    // Looked at after the job thread has been joined, because that thread can still create an
    // updater. The updater in turn stops before the session parts its callbacks use.
    if (progressUpdater != nullptr)
    {
        progressUpdater->stop(timings.teardownWait);
        progressUpdater.reset();
    }
    session.stopAndReleaseOutputReader();
    // The loader writes into the processor, which outlives the window.
    joinLoader();

    // Last, when the threads that talk to the engine or read its output have been told to stop.
    session.endEngine();
}

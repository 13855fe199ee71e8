#pragma once

// Waits and limits of a job, in milliseconds.
struct JobTimings
{
    int settleAfterSpawn = 1000;
    int connectTimeout = 2000;
    int connectRetry = 3000;
    int maxConnectAttempts = 50;
    int startReplyTimeout = 30000;
    int replyTimeout = 5000;
    int pollPeriod = 50;
    int readerStopWait = 1000;
    int teardownWait = 2000;
    // An engine that leaves this long of progress requests unanswered is
    // taken as hung and the job ends.
    int unansweredLimit = 30000;
};

#pragma once

#include <juce_core/juce_core.h>

// An engine host stand-in: a Python program that listens on the port of
// its command line and plays one scripted behaviour, chosen by the
// environment variable FAKE_ENGINE_MODE. It appends every command line it
// receives to the file named by FAKE_ENGINE_LOG.
//
// Modes: complete, slow, die_after_start, silent, start_error, job_failed,
// hang_progress, odd_progress, no_listen, no_stems, sleep, foreign_listener,
// crash and killed (SIGSEGV or SIGKILL at the first progress request),
// long_error (a failure of some 28 KB).
juce::File writeFakeEngine(const juce::File& folder);

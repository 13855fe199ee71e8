#pragma once

#include <nlohmann/json.hpp>

#include "service/JobState.h"

namespace pexora
{
// The fixed replies of the control protocol, each a distinct one-line object.
namespace replies
{
inline nlohmann::ordered_json startAccepted()
{
    return { { "status", "started" } };
}
// The client reads only "status"; "ignored" says that nothing started.
inline nlohmann::ordered_json startIgnored()
{
    return { { "status", "started" }, { "ignored", "a job is already running" } };
}
inline nlohmann::ordered_json startWithoutArguments()
{
    return { { "error", "start requires an args list of strings" } };
}
inline nlohmann::ordered_json acknowledged()
{
    return { { "status", "acknowledged" } };
}
inline nlohmann::ordered_json quitting()
{
    return { { "status", "quitting" } };
}
inline nlohmann::ordered_json unknownCommand()
{
    return { { "error", "unknown command" } };
}
inline nlohmann::ordered_json notAnObject()
{
    return { { "error", "command must be a JSON object" } };
}
inline nlohmann::ordered_json invalidJson()
{
    return { { "error", "invalid JSON" } };
}
inline nlohmann::ordered_json nestedTooDeeply()
{
    return { { "error", "command nested too deeply" } };
}

// {"progress": number, "completed": bool} and, only after a failed job,
// "error": the reason, so a client stops polling.
inline nlohmann::ordered_json progress(const ProgressReport& report)
{
    nlohmann::ordered_json reply;
    reply["progress"] = report.progress;
    reply["completed"] = report.completed;
    if (!report.error.empty())
        reply["error"] = report.error;
    return reply;
}
}
}

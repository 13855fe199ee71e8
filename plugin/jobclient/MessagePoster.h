#pragma once

#include <functional>

// Hands a call to the message thread (or to whatever stands in for it in a
// program without a window).
using MessagePoster = std::function<void(std::function<void()>)>;

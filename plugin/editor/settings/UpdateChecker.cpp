#include "editor/settings/UpdateChecker.h"

#include <curl/curl.h>
#include <mutex>
#include <string>

#include <juce_events/juce_events.h>

#include "editor/settings/ReleaseNotesComponent.h"

namespace
{
struct Download
{
    std::string body;
    size_t maxBytes = 0;
    const std::atomic<bool>* cancel = nullptr;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto& d = *static_cast<Download*>(user);
    const size_t n = size * count;
    if (d.body.size() + n > d.maxBytes)
        return 0; // over the cap: abort the transfer
    d.body.append(data, n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& d = *static_cast<Download*>(user);
    return (d.cancel != nullptr && d.cancel->load()) ? 1 : 0;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

UpdateChecker::~UpdateChecker()
{
    stop();
}

juce::String UpdateChecker::fetch(const juce::String& address, int timeoutMs, size_t maxBytes,
                                  const std::atomic<bool>* cancel)
{
    const auto scheme = address.upToFirstOccurrenceOf("://", false, false).toLowerCase();
    if (scheme != "http" && scheme != "https")
        return {};

    initialiseCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return {};

    Download d;
    d.maxBytes = maxBytes;
    d.cancel = cancel;
    const std::string url = address.toStdString();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long) juce::jmax(1, timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax(1, timeoutMs));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maxBytes);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, (std::string("Vorami/") + VersionPage::currentRelease).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return {};
    return juce::String::fromUTF8(d.body.data(), (int) d.body.size());
}

juce::String UpdateChecker::downloadAddressFor(const juce::String& versionAddress)
{
    const int schemeEnd = versionAddress.indexOf("://");
    if (schemeEnd < 0)
        return juce::String(defaultAddress).upToLastOccurrenceOf("/", false, false) + "/pexorademo";
    const int pathStart = versionAddress.indexOf(schemeEnd + 3, "/");
    const auto origin = pathStart < 0 ? versionAddress : versionAddress.substring(0, pathStart);
    return origin + "/pexorademo";
}

bool UpdateChecker::start(const Request& request, ResultHandler onResult)
{
    if (running.load())
        return false;
    if (worker.joinable())
        worker.join();

    cancelRequested = false;
    running = true;
    try
    {
        worker = std::thread([this, request, onResult = std::move(onResult)] {
            const auto text = fetch(request.address, request.timeoutMs, request.maxBytes, &cancelRequested);
            if (!cancelRequested.load())
            {
                auto result = VersionPage::evaluate(text);
                auto download = downloadAddressFor(request.address);
                // Only values travel to the message thread.
                juce::MessageManager::callAsync([onResult, result, download] {
                    if (onResult)
                        onResult(result, download);
                });
            }
            running = false;
        });
    }
    catch (const std::system_error&)
    {
        running = false;
        return false;
    }
    return true;
}

void UpdateChecker::stop()
{
    cancelRequested = true;
    if (worker.joinable())
        worker.join();
    running = false;
}

void UpdateChecker::showResult(const VersionPage::Result& result, const juce::String& downloadAddress)
{
    if (result.outcome == VersionPage::Outcome::newerWithNotes)
    {
        ReleaseNotesComponent::launch(result.notes, downloadAddress);
        return;
    }
    const auto message = VersionPage::messageFor(result.outcome);
    juce::AlertWindow::showMessageBoxAsync(message.warning ? juce::MessageBoxIconType::WarningIcon
                                                           : juce::MessageBoxIconType::InfoIcon,
                                           message.title, message.text);
}

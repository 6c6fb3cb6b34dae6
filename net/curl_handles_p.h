// Owners for libcurl's handles: an easy handle is cleaned up and a header list freed when its
// owner goes out of scope, so no path of a transfer has to remember either.
#pragma once

#ifndef ZINDLE_PRIVATE_NET
#error "net/curl_handles_p.h is private to net/ (see net/layer.rules)"
#endif

#include <curl/curl.h>

#include <memory>

namespace Zindle {

struct CurlEasyCleanup
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
// An easy handle from curl_easy_init (empty when that failed).
using UniqueCurl = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlListFree
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
// A list built with curl_slist_append; append with appendToCurlList.
using UniqueCurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Appends a copy of the text to the list. False (the list unchanged) when libcurl has no memory.
inline bool appendToCurlList(UniqueCurlList &list, const char *text)
{
    curl_slist *grown = curl_slist_append(list.get(), text);
    if (!grown)
        return false;
    (void)list.release(); // the same list, now one longer, when it was not empty
    list.reset(grown);
    return true;
}

} // namespace Zindle

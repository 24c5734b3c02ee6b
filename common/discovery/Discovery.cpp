/*
 * Wraps the mDNS client library in three Qt objects. AvahiSession owns the poll and one client,
 * and turns the client's state into Running and Lost signals, recreating the client after a
 * failure. ServicePublisher announces one service through an entry group, and ServiceBrowser lists
 * the services of one type. Each of these owns a session: it builds its library objects on Running
 * and frees them on Lost. The library's callbacks arrive at static functions of AvahiCallbacks,
 * which cast userdata back to the object and change its state directly.
 */
#include "Discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <cstdio>

#include "AvahiPoll.h"
#include "Text.h"

namespace voxtal::discovery {

// Cuts the text to at most maxBytes without splitting a character. For example, with maxBytes 4,
// "ab" plus a three-byte character plus "c" is 6 bytes. Index 4 is a continuation byte, so the cut
// steps back to 2 and keeps "ab".
std::string FitUtf8(std::string_view text, std::size_t maxBytes) {
    std::string fitted = text::SanitizeUtf8(text);
    if (fitted.size() <= maxBytes) return fitted;
    std::size_t cut = maxBytes;
    // Back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(fitted[cut]) & 0xC0) == 0x80) --cut;
    fitted.resize(cut);
    return fitted;
}

// The library's callbacks, with its own types, handed on to the objects.
struct AvahiCallbacks {
    static void State(AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<AvahiSession*>(self)->OnState(client, state);
    }

    static void Group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* publisher = static_cast<ServicePublisher*>(self);
        // A callback from a group other than the current one is ignored, unless there is no
        // current group.
        if (group != publisher->group_ && publisher->group_ != nullptr) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                // published_ holds the name only while the group is established; Drop and a
                // collision clear it.
                publisher->published_ = publisher->name_;
                emit publisher->Established(QString::fromStdString(publisher->published_));
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another computer holds the name: take the next one and announce again.
                publisher->published_.clear();
                publisher->TakeAlternativeName();
                // The reset empties the group, so Publish adds the service under the new name to
                // the same group.
                avahi_entry_group_reset(group);
                publisher->Publish();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                std::fprintf(
                    stderr, "DNS-SD: announcing \"%s\" failed: %s\n", publisher->name_.c_str(),
                    avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
                break;
            default:
                break;
        }
    }

    static void Browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* self) {
        auto* browser = static_cast<ServiceBrowser*>(self);
        // Only additions and removals are handled; the browser's other events are ignored.
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        // A service is keyed by name and domain. Each interface and protocol it is reported on is
        // a separate report with its own resolver.
        const ServiceBrowser::Key key{name, domain};
        const ServiceBrowser::Report report{interface, protocol};
        if (event == AVAHI_BROWSER_NEW) {
            auto& reports = browser->services_[key];
            // A repeated report keeps its existing resolver and is not resolved again.
            if (reports.count(report)) return;
            ServiceBrowser::Instance& instance = reports[report];
            instance.resolver = avahi_service_resolver_new(
                browser->session_.Client(), interface, protocol, name, type, domain,
                AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &AvahiCallbacks::Resolve,
                browser);
            return;
        }
        const auto service = browser->services_.find(key);
        if (service == browser->services_.end()) return;
        const auto found = service->second.find(report);
        if (found == service->second.end()) return;
        // Changed is emitted only if the removed report had been resolved and so was shown.
        const bool wasShown = found->second.resolved;
        if (found->second.resolver) avahi_service_resolver_free(found->second.resolver);
        service->second.erase(found);
        if (service->second.empty()) browser->services_.erase(service);
        if (wasShown) emit browser->Changed();
    }

    static void Resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char*, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* self) {
        auto* browser = static_cast<ServiceBrowser*>(self);
        const auto service = browser->services_.find({name, domain});
        if (service == browser->services_.end()) return;
        const auto found = service->second.find({interface, protocol});
        // Results from a resolver that is no longer the instance's own are ignored.
        if (found == service->second.end() || found->second.resolver != resolver) return;
        ServiceBrowser::Instance& instance = found->second;
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr ||
            address->proto != AVAHI_PROTO_INET) {
            // A host gone without a goodbye: its service stays out of the list until a new
            // report resolves.
            avahi_service_resolver_free(resolver);
            instance.resolver = nullptr;
            // exchange clears resolved, and Changed is emitted only if it had been set.
            if (std::exchange(instance.resolved, false)) emit browser->Changed();
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        FoundService found_service;
        found_service.name = QString::fromUtf8(name);
        found_service.address = QString::fromLatin1(text);
        found_service.port = port;
        found_service.hostName = QString::fromUtf8(hostName ? hostName : "");
        for (AvahiStringList* item = txt; item != nullptr;
             item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            if (avahi_string_list_get_pair(item, &key, &value, nullptr) < 0) continue;
            found_service.txt.emplace_back(QString::fromUtf8(key),
                                           QString::fromUtf8(value ? value : ""));
            avahi_free(key);
            avahi_free(value);
        }
        // The library lists the items last first.
        std::reverse(found_service.txt.begin(), found_service.txt.end());
        // A repeated result identical to the one shown emits nothing.
        if (instance.resolved && instance.service == found_service) return;
        instance.service = std::move(found_service);
        instance.resolved = true;
        emit browser->Changed();
    }
};

// Counts every client creation attempt across all sessions.
std::atomic<int> AvahiSession::clientsMade_{0};

AvahiSession::AvahiSession(QObject* parent)
    : QObject(parent), poll_(std::make_unique<QtAvahiPoll>()) {
    retry_.setSingleShot(true);
    // When no client could be made, Start runs again 5 seconds later.
    retry_.setInterval(5000);
    connect(&retry_, &QTimer::timeout, this, &AvahiSession::Start);
}

AvahiSession::~AvahiSession() {
    if (client_) avahi_client_free(client_);
}

void AvahiSession::Start() {
    retry_.stop();
    // While a client exists, Start does nothing.
    if (client_) return;
    ++clientsMade_;
    int error = 0;
    // Without the flag a daemon not running yet would be an error; with it the client waits
    // for the daemon. Only a missing bus fails here.
    AvahiClient* client =
        avahi_client_new(poll_->Api(), AVAHI_CLIENT_NO_FAIL, &AvahiCallbacks::State, this, &error);
    // OnState may already have set client_ during the call. Assigning the result keeps the two
    // equal, and a null result clears it.
    client_ = client;
    if (client == nullptr) {
        SetRunning(false);
        retry_.start();
    }
}

void AvahiSession::OnState(AvahiClient* client, int state) {
    // The first call comes from inside avahi_client_new, before it returns the client.
    client_ = client;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            SetRunning(true);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon or the bus went away: what was made through the client goes first,
            // then the client, once its callback has returned; a new one waits for the daemon.
            SetRunning(false);
            if (!restartScheduled_) {
                restartScheduled_ = true;
                // Queued, so the client is freed only after its own callback has returned;
                // repeated failures queue one restart.
                QMetaObject::invokeMethod(
                    this, [this] { Restart(); }, Qt::QueuedConnection);
            }
            break;
        default:  // connecting, or the host name being registered again
            SetRunning(false);
            break;
    }
}

void AvahiSession::Restart() {
    restartScheduled_ = false;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    retry_.start();
}

void AvahiSession::SetRunning(bool running) {
    // Signals fire only on a change, so repeated states emit once.
    if (running == running_) return;
    running_ = running;
    if (running)
        emit Running();
    else
        emit Lost();
}

ServicePublisher::ServicePublisher(Service service, QObject* parent)
    : QObject(parent), service_(std::move(service)), name_(FitServiceName(service_.name)) {
    connect(&session_, &AvahiSession::Running, this, &ServicePublisher::Publish);
    connect(&session_, &AvahiSession::Lost, this, &ServicePublisher::Drop);
    // Publish runs each time the session reports Running, which includes after every restart.
    session_.Start();
}

ServicePublisher::~ServicePublisher() {
    Drop();
}

void ServicePublisher::TakeAlternativeName() {
    // The library returns a derived name, which is fitted again and then freed here.
    char* alternative = avahi_alternative_service_name(name_.c_str());
    name_ = FitServiceName(alternative);
    avahi_free(alternative);
}

namespace {

// The library's list of the items, in their order; the caller frees it.
AvahiStringList* TxtList(const std::vector<std::string>& items) {
    AvahiStringList* txt = nullptr;
    // Walks the items backwards because avahi_string_list_add prepends, so the finished list keeps
    // the items' order.
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        txt = avahi_string_list_add(txt, FitUtf8(*item, kMaxTxtItemBytes).c_str());
    return txt;
}

}  // namespace

void ServicePublisher::SetTxtRecords(
    const std::vector<std::pair<std::string, std::string>>& records) {
    for (const auto& record : records) {
        // Not a structured binding: a lambda cannot capture one in every compiler we build with.
        const std::string& key = record.first;
        const std::string item = key + "=" + record.second;
        const auto same = std::find_if(
            service_.txt.begin(), service_.txt.end(), [&key](const std::string& existing) {
                // An item matches only when it starts with the key followed by '=', so key "v"
                // does not replace "ver=2".
                return existing.size() > key.size() && existing.compare(0, key.size(), key) == 0 &&
                       existing[key.size()] == '=';
            });
        if (same != service_.txt.end())
            *same = item;
        else
            service_.txt.push_back(item);
    }
    // Before the group holds the service, Publish takes the new items.
    if (group_ == nullptr || avahi_entry_group_is_empty(group_)) return;
    AvahiStringList* txt = TxtList(service_.txt);
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        name_.c_str(), service_.type.c_str(), nullptr, txt);
    avahi_string_list_free(txt);
    if (result < 0)
        std::fprintf(stderr, "DNS-SD: cannot update \"%s\": %s\n", name_.c_str(),
                     avahi_strerror(result));
}

void ServicePublisher::Publish() {
    if (!session_.IsRunning()) return;
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(session_.Client(), &AvahiCallbacks::Group, this);
        if (group_ == nullptr) return;
    }
    AvahiStringList* txt = TxtList(service_.txt);
    int result = AVAHI_ERR_COLLISION;
    // A name this daemon already announces for another program fails at once.
    for (int attempt = 0; attempt < 100 && result == AVAHI_ERR_COLLISION; ++attempt) {
        result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
            name_.c_str(), service_.type.c_str(), nullptr, nullptr, service_.port, txt);
        if (result == AVAHI_ERR_COLLISION) TakeAlternativeName();
    }
    avahi_string_list_free(txt);
    // Commits only if adding succeeded. A collision with another computer arrives later through
    // the Group callback.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0)
        std::fprintf(stderr, "DNS-SD: cannot announce \"%s\": %s\n", name_.c_str(),
                     avahi_strerror(result));
}

void ServicePublisher::Drop() {
    // Freeing the group withdraws the announcement.
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
    published_.clear();
}

ServiceBrowser::ServiceBrowser(std::string type, QObject* parent)
    : QObject(parent), type_(std::move(type)) {
    connect(&session_, &AvahiSession::Running, this, &ServiceBrowser::Browse);
    // On Lost every found service is dropped, and the list is reported changed even if it was
    // already empty.
    connect(&session_, &AvahiSession::Lost, this, [this] {
        Drop();
        emit Changed();
    });
}

ServiceBrowser::~ServiceBrowser() {
    Drop();
}

void ServiceBrowser::Start() {
    session_.Start();
}

void ServiceBrowser::Browse() {
    // Called on each Running; Drop on Lost has already freed any earlier browser.
    browser_ = avahi_service_browser_new(session_.Client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         type_.c_str(), nullptr, static_cast<AvahiLookupFlags>(0),
                                         &AvahiCallbacks::Browse, this);
    // Emitted so listeners see the empty list of a fresh browse.
    emit Changed();
}

void ServiceBrowser::Drop() {
    for (auto& [key, reports] : services_)
        for (auto& [report, instance] : reports)
            if (instance.resolver) avahi_service_resolver_free(instance.resolver);
    services_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
}

std::vector<FoundService> ServiceBrowser::Services() const {
    std::vector<FoundService> list;
    for (const auto& [key, reports] : services_)
        for (const auto& [report, instance] : reports)
            if (instance.resolved) {
                list.push_back(instance.service);
                break;
            }
    return list;
}

}  // namespace voxtal::discovery

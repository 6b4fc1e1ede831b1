// Server data for the window: the build-index fetch and the once-per-run catalogue refresh.
#include "gui/workers/server_data.hpp"

#include <atomic>

#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"
#include "platform/threads.hpp"
#include "release/catalog.hpp"
#include "release/index.hpp"
#include "release/server.hpp"

namespace brenvik::gui {
namespace {

std::atomic<std::uint64_t> next_ticket{1};

// Stores the outcome unless a newer fetch has started since, and asks for a repaint.
void finish_index_fetch(Shared<IndexFetch>& index, std::uint64_t ticket, IndexFetch outcome, const UiHandle& ui) {
    {
        std::lock_guard lock(index.mutex);
        const auto* loading = std::get_if<index_fetch::Loading>(&index.value);
        if (!loading || loading->ticket != ticket) return;
        index.value = std::move(outcome);
    }
    if (ui) ui->request_repaint();
}

}  // namespace

void start_index_fetch(std::string server, std::string device_id, SharedHandle<IndexFetch> index, UiHandle ui) {
    const std::uint64_t ticket = next_ticket.fetch_add(1);
    {
        std::lock_guard lock(index->mutex);
        index->value = index_fetch::Loading{ticket};
    }
    // A fetch that cannot start fails as one whose request failed, with the system's text.
    if (!start_detached_thread([server = std::move(server), device_id = std::move(device_id), index, ui, ticket] {
            index_fetch_worker(server, device_id, index, ui, ticket);
        }))
        finish_index_fetch(*index, ticket, index_fetch::Failed{thread_refused_text()}, ui);
}

void index_fetch_worker(std::string server, std::string device_id, SharedHandle<IndexFetch> index, UiHandle ui,
                        std::uint64_t ticket) {
    auto fetched = fetch_index(server, device_id);
    finish_index_fetch(*index, ticket,
                       fetched ? IndexFetch(index_fetch::Loaded{std::move(*fetched)})
                               : IndexFetch(index_fetch::Failed{std::move(fetched.error())}),
                       ui);
}

void catalog_refresh_worker(std::string server, std::filesystem::path cache_path, SharedHandle<Catalog> catalog) {
    auto base = api_base_url(server);
    if (!base) return;
    auto text = http_get_text(*base + "/catalog/catalog.json");
    if (!text) return;
    auto parsed = parse_catalog_json(*text);
    if (!parsed) return;
    // Written whole, so a crash mid-write never leaves half a cache; a failure keeps the old one.
    (void)write_file(cache_path, *text);
    std::lock_guard lock(catalog->mutex);
    catalog->value = std::move(*parsed);
    ++catalog->version;
}

bool load_catalog_cache(const std::filesystem::path& cache_path, const SharedHandle<Catalog>& catalog) {
    auto text = read_file(cache_path);
    if (!text || !is_valid_utf8(*text)) return false;
    auto parsed = parse_catalog_json(*text);
    if (!parsed) return false;
    std::lock_guard lock(catalog->mutex);
    // A refresh that came first is newer than the cache.
    if (catalog->version != 0) return false;
    catalog->value = std::move(*parsed);
    ++catalog->version;
    return true;
}

void catalog_start_worker(std::string server, std::filesystem::path cache_path, SharedHandle<Catalog> catalog,
                          UiHandle ui) {
    if (load_catalog_cache(cache_path, catalog) && ui) ui->request_repaint();
    if (!trim(server).empty()) catalog_refresh_worker(std::move(server), std::move(cache_path), std::move(catalog));
}

}  // namespace brenvik::gui

// The picture cache: pictures kept small and within a budget, web pictures and files loaded by a
// few workers, the program's own pictures drawn without waiting on the decoders, requests for
// pictures no longer drawn dropped, and a worker that cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "gui/toolkit/picture_cache.hpp"
#include "platform/assets.hpp"
#include "platform/http.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace std::chrono_literals;

namespace {

// Textures stand-in: counts what is uploaded and released.
struct FakeTextures {
    int uploads = 0;
    std::set<std::uintptr_t> live;
    int largest_side = 0;
    PictureUploader uploader() {
        return PictureUploader{[this](const DecodedImage& image) {
                                   ++uploads;
                                   largest_side = std::max({largest_side, image.width, image.height});
                                   live.insert(static_cast<std::uintptr_t>(uploads));
                                   return Picture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(uploads)),
                                                  image.width, image.height};
                               },
                               [this](const Picture& p) { live.erase(reinterpret_cast<std::uintptr_t>(p.texture)); }};
    }
};

// A web fetcher that answers with one embedded picture, holding back while `hold` is set.
struct SlowServer {
    std::mutex mutex;
    std::condition_variable opened;
    bool hold = false;
    std::vector<std::string> asked;
    WebFetcher fetcher() {
        return [this](const std::string& url) -> std::expected<std::string, std::string> {
            std::unique_lock lock(mutex);
            asked.push_back(url);
            opened.wait(lock, [this] { return !hold; });
            return std::string(*find_asset("sheng.jpg"));
        };
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        opened.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

// Draws `address` frame after frame until it is there; the limit is a hang guard.
std::optional<Picture> wait_for(PictureCache& cache, const std::string& address, int& frame) {
    for (int i = 0; i < 6000; ++i) {
        if (auto p = cache.get(address, ++frame)) return p;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

const char* const kNames[] = {"alioth.jpg", "nabu.jpg", "pipa.jpg", "dagu.jpg", "elish.jpg", "sheng.jpg"};

}  // namespace

TEST(PictureCache, PicturesAreKeptSmallAndWithinTheBudgetAndComeBackWhenDrawnAgain) {
    FakeTextures textures;
    const std::size_t one = std::size_t{kMaxShownPictureWidth} * kMaxShownPictureHeight * 4;
    PictureCache cache(textures.uploader(), {}, nullptr, 3 * one, nullptr);
    int frame = 0;
    for (const char* name : kNames) ASSERT_TRUE(cache.get(std::string("bytes://") + name, ++frame)) << name;
    // The embedded 160 x 212 pictures are reduced to twice the largest size they are drawn at.
    EXPECT_LE(textures.largest_side, kMaxShownPictureHeight);
    EXPECT_LE(cache.bytes_held(), 3 * one);
    EXPECT_EQ(textures.live.size(), 3u);
    // The pictures drawn last stay; the first one comes back, at the cost of a new upload.
    const int uploads = textures.uploads;
    EXPECT_TRUE(cache.get("bytes://sheng.jpg", ++frame));
    EXPECT_EQ(textures.uploads, uploads);
    EXPECT_TRUE(cache.get("bytes://alioth.jpg", ++frame));
    EXPECT_EQ(textures.uploads, uploads + 1);
    EXPECT_EQ(textures.live.size(), 3u);

    // Everything one frame draws stays, even past the budget.
    ++frame;
    for (const char* name : kNames) EXPECT_TRUE(cache.get(std::string("bytes://") + name, frame)) << name;
    EXPECT_EQ(textures.live.size(), std::size(kNames));
    cache.clear();
    EXPECT_TRUE(textures.live.empty());
}

TEST(PictureCache, LargePicturesAreReducedKeepingTheirShape) {
    DecodedImage wide{1000, 250, std::string(1000 * 250 * 4, '\x7f')};
    auto fitted = fit_picture(wide, kMaxShownPictureWidth, kMaxShownPictureHeight);
    EXPECT_EQ(fitted.width, kMaxShownPictureWidth);
    EXPECT_EQ(fitted.height, kMaxShownPictureWidth / 4);
    EXPECT_EQ(fitted.rgba.size(), static_cast<std::size_t>(fitted.width) * fitted.height * 4);
    DecodedImage small{20, 30, std::string(20 * 30 * 4, '\x7f')};
    EXPECT_EQ(fit_picture(small, kMaxShownPictureWidth, kMaxShownPictureHeight).width, 20);
}

TEST(PictureCache, TheProgramsOwnPicturesNeverWaitForTheDecodersBudgetAndFilesLoadOnWorkers) {
    FakeTextures textures;
    PictureCache cache(textures.uploader(), {}, nullptr, std::size_t{64} << 20, std::make_shared<WorkerPool>(1));
    brenvik::test::TempDir temp;
    const std::filesystem::path& folder = temp.path();
    const std::string photo(*find_asset("sheng.jpg"));
    std::ofstream(folder / "phone.jpg", std::ios::binary) << photo;
    // A valid picture that is longer than a server's picture may be: refused unread.
    std::ofstream(folder / "huge.jpg", std::ios::binary) << photo << std::string(kMaxTextBody, '\0');
    // Every picture the program carries is within the side it is decoded at on the window thread.
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        const std::string_view name = kAssetTable[i].name;
        if (name.find('/') != std::string_view::npos || !(name.ends_with(".jpg") || name.ends_with(".png"))) continue;
        const std::string_view bytes(kAssetTable[i].begin,
                                     static_cast<std::size_t>(kAssetTable[i].end - kAssetTable[i].begin));
        EXPECT_TRUE(decode_image(bytes, kMaxEmbeddedPictureSide, {}, nullptr).has_value()) << name;
    }
    int frame = 0;
    {
        // A large picture decoding on a worker holds the whole budget.
        std::promise<void> give_back;
        std::promise<void> holding;
        std::atomic<bool> given_back = false;
        std::thread worker([&] {
            {
                auto everything = decode_memory_budget().reserve(kDecodeMemory);
                holding.set_value();
                give_back.get_future().wait_for(60s);  // a hang guard
            }
            given_back = true;
        });
        holding.get_future().wait();
        // Drawn all the same, before the budget is given back.
        EXPECT_TRUE(cache.get("bytes://sheng.jpg", ++frame));
        EXPECT_TRUE(cache.get("bytes://alioth.jpg", ++frame));
        EXPECT_FALSE(given_back);
        // A profile's file is decoded on a worker, under the budget: it waits, the window does not.
        EXPECT_FALSE(cache.get("file://" + (folder / "phone.jpg").string(), ++frame));
        EXPECT_EQ(decode_memory_budget().in_use(), kDecodeMemory);
        give_back.set_value();
        worker.join();
    }
    EXPECT_TRUE(wait_for(cache, "file://" + (folder / "phone.jpg").string(), frame));
    // One worker takes the loads in order: once the small file shows, the huge one has ended.
    EXPECT_FALSE(cache.get("file://" + (folder / "huge.jpg").string(), ++frame));
    std::ofstream(folder / "after.jpg", std::ios::binary) << photo;
    EXPECT_TRUE(wait_for(cache, "file://" + (folder / "after.jpg").string(), frame));
    EXPECT_FALSE(cache.get("file://" + (folder / "huge.jpg").string(), ++frame));
    EXPECT_FALSE(cache.get("file://" + (folder / "missing.jpg").string(), ++frame));
}

TEST(PictureCache, RequestsForPicturesNoLongerDrawnAreDropped) {
    FakeTextures textures;
    SlowServer server;
    server.hold = true;
    PictureCache cache(textures.uploader(), server.fetcher(), nullptr, std::size_t{64} << 20,
                       std::make_shared<WorkerPool>(1));
    // Forty cards scroll past in one frame while the one worker waits on the server.
    int frame = 1;
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(cache.get("http://127.0.0.1:9/" + std::to_string(i) + ".jpg", frame));
    for (int i = 0; i < 6000 && server.count() == 0; ++i) std::this_thread::sleep_for(10ms);
    // Later frames draw only the last card.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.get("http://127.0.0.1:9/39.jpg", ++frame));
    server.release();
    ASSERT_TRUE(wait_for(cache, "http://127.0.0.1:9/39.jpg", frame));
    // The first request was already out; the 38 between were dropped unfetched.
    EXPECT_EQ(server.count(), 2u);
    // A dropped picture is asked for again once it is drawn again.
    EXPECT_TRUE(wait_for(cache, "http://127.0.0.1:9/5.jpg", frame));
    EXPECT_EQ(server.count(), 3u);
}

TEST(PictureCache, AWorkerThatCannotStartFailsThePictureAndNothingElse) {
    FakeTextures textures;
    SlowServer server;
    std::atomic<int> starts = 0;
    auto refusing = std::make_shared<WorkerPool>(4, [&](std::function<void()>) {
        ++starts;
        return false;
    });
    PictureCache cache(textures.uploader(), server.fetcher(), nullptr, std::size_t{64} << 20, refusing);
    EXPECT_FALSE(cache.get("https://127.0.0.1:9/a.png", 1));
    EXPECT_FALSE(cache.get("https://127.0.0.1:9/a.png", 2));  // failed for good, not tried again
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(cache.get("bytes://sheng.jpg", 3)) << "other pictures still load";
}

TEST(WorkerPool, RunsEveryJobOnAtMostItsNumberOfThreads) {
    std::atomic<int> started = 0, running = 0, most = 0, done = 0;
    WorkerPool pool(3, [&](std::function<void()> body) {
        ++started;
        return start_detached_thread(std::move(body));
    });
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(pool.submit([&] {
            int now = ++running;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);
            --running;
            ++done;
        }));
    for (int i = 0; i < 6000 && done < 50; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done, 50);
    EXPECT_LE(started, 3);
    EXPECT_LE(most, 3);
}

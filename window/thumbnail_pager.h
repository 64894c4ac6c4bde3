#pragma once
// Brings back the pixels of cells that come into view: their thumbnails are
// made from the stored pictures (thumbnail_store.h) on a pool of its own,
// so that scrolling never waits for a decode on the user-interface thread.
//
// Threads: the pool threads read only the batch they were given and the
// picture store; Request(), Stop() and onPage belong to the owner's thread.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "batch_runner.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"
#include "worker_pool.h"

class QObject;

namespace quill {

class ThumbnailPager {
public:
    // A cell of the grid and the photo it showed when asked for.
    struct Page {
        size_t index = 0;
        QString path;
    };

    // The pages are made on `workers`, which the folder load shares.
    ThumbnailPager(QObject* owner, std::shared_ptr<WorkerPool> workers);

    // Replaces what was asked for before: the pages of the earlier request
    // not started yet are dropped, the ones in progress still come in. The
    // pages are made in the order given.
    void Request(std::vector<Page> pages, const TThumbnailSettings& settings,
                 std::shared_ptr<PictureStore> store);
    // Drops every request; what is in progress comes in no more.
    void Stop();
    bool Busy() const { return runner_.Busy(); }

    // Once per page made, on the owner's thread.
    std::function<void(const Page& page, ObtainedThumbnail result)> onPage;

private:
    struct Batch {
        std::vector<Page> pages;
        TThumbnailSettings settings;
        std::shared_ptr<PictureStore> store;
    };
    void StartBatch(Batch batch);
    void BatchFinished();

    std::optional<Batch> next_;
    // Results of an older generation are dropped (see Stop()).
    unsigned generation_ = 0;
    // Last: it goes first, waiting for the pages in progress.
    BatchRunner runner_;
};

}  // namespace quill

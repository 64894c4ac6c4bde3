#pragma once
// Brings back the pixels of cells that come into view: their thumbnails are
// made from the stored pictures (thumbnail_store.h) on a pool of its own,
// so that scrolling never waits for a decode on the user-interface thread.
//
// Threads: the pool threads read only the batch they were given and the
// picture store; Request(), Stop() and OnPage belong to the owner's thread.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "batch_runner.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"

class QObject;

class TThumbnailPager {
public:
    // A cell of the grid and the photo it showed when asked for.
    struct TPage {
        size_t Index = 0;
        QString Path;
    };

    explicit TThumbnailPager(QObject* owner);

    // Replaces what was asked for before: the pages of the earlier request
    // not started yet are dropped, the ones in progress still come in. The
    // pages are made in the order given.
    void Request(std::vector<TPage> pages, const TThumbnailSettings& settings,
                 std::shared_ptr<quill::PictureStore> store);
    // Drops every request; what is in progress comes in no more.
    void Stop();
    bool Busy() const { return FRunner.Busy(); }

    // Once per page made, on the owner's thread.
    std::function<void(const TPage& page, quill::TObtainedThumbnail result)> OnPage;

private:
    struct TBatch {
        std::vector<TPage> Pages;
        TThumbnailSettings Settings;
        std::shared_ptr<quill::PictureStore> Store;
    };
    void StartBatch(TBatch batch);
    void BatchFinished();

    std::optional<TBatch> FNext;
    // Results of an older generation are dropped (see Stop()).
    unsigned FGeneration = 0;
    // Last: it goes first, waiting for the pages in progress.
    quill::TBatchRunner FRunner;
};

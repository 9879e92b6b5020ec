#pragma once

// Helpers of the item-model suites: a log of model signals, a flat model whose
// indexes carry null internal pointers, and a runner for work on a pool fiber
// (whose stack is the small one that deep trees must not overflow).

#include "core/runtime/KaCoreApplication.h"
#include "gui/views/KaAbstractItemModel.h"
#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kalyx::test {

// Records "reset" and "changed(r,c)" for every signal of one model.
class ModelSignalLog {
public:
    explicit ModelSignalLog(KaAbstractItemModel* model) {
        KaObject::connect(model, &KaAbstractItemModel::modelReset, [this] { events.push_back("reset"); });
        KaObject::connect(model, &KaAbstractItemModel::dataChanged,
                          [this](const KaModelIndex& topLeft, const KaModelIndex& bottomRight) {
                              events.push_back("changed(" + std::to_string(topLeft.row) + "," +
                                               std::to_string(topLeft.column) + ")-(" +
                                               std::to_string(bottomRight.row) + "," +
                                               std::to_string(bottomRight.column) + ")");
                          });
    }
    int count(const std::string& event) const {
        int total = 0;
        for (const std::string& entry : events)
            total += entry == event ? 1 : 0;
        return total;
    }
    std::vector<std::string> events;
};

// A one-level model of texts whose indexes carry null internal pointers, as the
// console's flat models do. It overrides none of the optional operations.
class FlatModel : public KaAbstractItemModel {
public:
    explicit FlatModel(std::vector<std::string> texts, KaObject* parent = nullptr)
        : KaAbstractItemModel(parent), texts_(std::move(texts)) {}
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        if (parent.isValid() || row < 0 || column != 0 || row >= static_cast<int>(texts_.size()))
            return KaModelIndex();
        return KaModelIndex(row, column, nullptr, this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return KaModelIndex(); }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(texts_.size());
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return 1; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        if (!index.isValid() || index.model != this || role != DisplayRole ||
            index.row >= static_cast<int>(texts_.size()))
            return KaAny();
        return KaAny(KaString(texts_[static_cast<std::size_t>(index.row)]));
    }

private:
    std::vector<std::string> texts_;
};

// Runs the work on a fiber of a fresh loop's pool and waits until it has run.
inline void runOnPoolFiber(const std::function<void()>& work) {
    KaCoreApplication application;
    bool done = false;
    application.postEvent([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(pumpUntil(application, [&] { return done; }));
}

} // namespace kalyx::test

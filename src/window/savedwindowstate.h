#pragma once

#include <QRect>
#include <Qt>

#include <memory>

// Where a window stood when it asked to be rebuilt, so that its successor appears in the same
// state and place.
struct SavedWindowState
{
    Qt::WindowStates state;
    QRect geometry;
};

// The one record handed from a closing window to the next; empty when no rebuild was asked for.
// Thread safety: none; it is used in the main thread only.
class SavedWindowStateSlot
{
public:
    bool isEmpty() const { return !_record; }
    void store(const SavedWindowState &record)
    {
        _record = std::make_unique<SavedWindowState>(record);
    }
    std::unique_ptr<SavedWindowState> take() { return std::move(_record); }

private:
    std::unique_ptr<SavedWindowState> _record;
};

inline SavedWindowStateSlot savedWindowState;

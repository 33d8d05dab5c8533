// HwVector<T>: a list of pointers to T with its own lock.
//
// The lock is taken by code that appends (discovery, the device model); the accessors take
// none. Owners that own the elements call deleteAll() before dropping the vector; clear() only
// forgets the pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/sync.h"

namespace tarsel {

template <typename T> class HwVector {
public:
    using iterator = typename std::vector<T*>::iterator;
    using const_iterator = typename std::vector<T*>::const_iterator;

    HwVector()
        : lock_(std::make_unique<platform::RecursiveLock>()),
          items_(std::make_unique<std::vector<T*>>()) {}
    HwVector(const HwVector&) = delete;
    HwVector& operator=(const HwVector&) = delete;

    virtual ~HwVector() = default;
    virtual void assign(size_t count, T* value) {
        checkGrowth(count);
        items_->assign(count, value);
    }
    virtual size_t max_size() const { return (size_t{1} << 61) - 1; }
    virtual size_t size() const { return items_->size(); }
    virtual bool empty() const { return items_->empty(); }
    virtual void clear() { items_->clear(); }
    virtual iterator begin() { return items_->begin(); }
    virtual const_iterator begin() const { return items_->begin(); }
    virtual iterator end() { return items_->end(); }
    virtual const_iterator end() const { return items_->end(); }
    virtual T** data() { return items_->data(); }
    virtual T* const* data() const { return items_->data(); }
    virtual T*& back() { return items_->back(); }
    virtual T* const& back() const { return items_->back(); }
    virtual T*& at(size_t index) {
        if (index >= items_->size()) throw std::out_of_range("invalid vector<T> subscript");
        return (*items_)[index];
    }
    virtual T* const& at(size_t index) const {
        if (index >= items_->size()) throw std::out_of_range("invalid vector<T> subscript");
        return (*items_)[index];
    }
    virtual void erase(size_t index) {
        if (index >= items_->size()) throw std::out_of_range("invalid vector<T> subscript");
        items_->erase(items_->begin() + static_cast<std::ptrdiff_t>(index));
    }
    virtual iterator erase(const_iterator position) { return items_->erase(position); }
    virtual void insert(size_t index, T* value) {
        if (index > items_->size()) throw std::out_of_range("invalid vector<T> subscript");
        checkGrowth(items_->size() + 1);
        items_->insert(items_->begin() + static_cast<std::ptrdiff_t>(index), value);
    }
    virtual iterator insert(const_iterator position, T* value) {
        checkGrowth(items_->size() + 1);
        return items_->insert(position, value);
    }
    // Deletes every element; the (now dangling) pointers stay until clear().
    virtual void deleteAll() {
        for (T* item : *items_)
            delete item;
    }

    void push_back(T* value) { insert(end(), value); }
    platform::RecursiveLock& lock() TARSEL_RETURN_CAPABILITY(*lock_) { return *lock_; }

private:
    void checkGrowth(size_t count) const {
        if (count > max_size()) throw std::length_error("vector<T> too long");
    }

    std::unique_ptr<platform::RecursiveLock> lock_;
    std::unique_ptr<std::vector<T*>> items_;
};

} // namespace tarsel

// The IUnknown of the small COM objects the control base hands out that offer
// one interface each (the verb list, the property page, the event connection
// point, the class factories): the QueryInterface they all answer, and the
// reference count of those that own their lifetime.
#pragma once

#include <windows.h>

namespace activex {

// IUnknown and `offered` give `self`, with a reference taken through it; any
// other interface E_NOINTERFACE.
template <class Interface>
HRESULT query_one_interface(Interface* self, REFIID offered, REFIID wanted, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, offered)) {
        *object = self;
        self->AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// An object of one interface that deletes itself with its last reference; it
// starts with the one reference its creator holds.
template <class Interface, const IID& offered>
class counted_object : public Interface {
public:
    counted_object() = default;
    counted_object(const counted_object&) = delete;
    counted_object& operator=(const counted_object&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return query_one_interface<Interface>(this, offered, iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~counted_object() = default;

private:
    LONG references_ = 1;
};

}  // namespace activex

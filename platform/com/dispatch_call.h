// The client side of a dispatch table: makes a C++ interface call through another object's
// IDispatch::Invoke, packing the arguments by the member's table entry. A typed proxy (cross-process
// calls) implements each method in one line:
//
//   class UserProxy final : public kaldera::com::Object<UserProxy, IUser> {
//       HRESULT get_UserName(BSTR* p) override {
//           return kaldera::com::DispatchCall<&IUser::get_UserName>(channel_.get(), p);
//       }
//       ...
//   };
//
// In parameters are lent to Invoke (not copied); [out] parameters travel as VT_BYREF|VT_VARIANT and
// the retval as Invoke's result, then come back converted to the C++ type (BSTR, LONG, VARIANT, or the
// interface by QueryInterface). On failure every [out] parameter is left null/empty/0.
#pragma once

#include <tuple>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"

namespace kaldera::com {

namespace detail {

// The table entry of member M of interface I (found by its thunk, which is unique per member).
template <auto M, class I>
const DispMember* MemberOf() {
    static const DispMember* const found = [] {
        for (const DispMember& m : kDispTable<I>.members) {
            if (m.call == ThunkOf<M>(M)) {
                return &m;
            }
        }
        return static_cast<const DispMember*>(nullptr);
    }();
    return found;
}

// Lends an [in] argument to a VARIANT.
inline void Lend(VARIANT& v, BSTR value) {
    v.vt = VT_BSTR;
    v.bstrVal = value;
}
inline void Lend(VARIANT& v, LONG value) {
    v.vt = VT_I4;
    v.lVal = value;
}
inline void Lend(VARIANT& v, const VARIANT& value) {
    v = value;
}
template <class I>
requires std::is_base_of_v<IUnknown, I>
void Lend(VARIANT& v, I* value) {
    if constexpr (std::is_base_of_v<IDispatch, I>) {
        v.vt = VT_DISPATCH;
        v.pdispVal = value;
    } else {
        v.vt = VT_UNKNOWN;
        v.punkVal = value;
    }
}

// Resets an [out] parameter before the call.
inline void ResetOut(BSTR* p) {
    *p = nullptr;
}
inline void ResetOut(LONG* p) {
    *p = 0;
}
inline void ResetOut(VARIANT* p) {
    VariantInit(p);
}
template <class I>
void ResetOut(I** p) {
    *p = nullptr;
}

// Converts a returned value into the C++ [out] parameter; the value is consumed.
inline HRESULT TakeOut(Variant& value, BSTR* p) {
    HRESULT hr = value.vt == VT_BSTR ? S_OK : value.ChangeType(VT_BSTR);
    if (SUCCEEDED(hr)) {
        *p = value.bstrVal;
        static_cast<VARIANT&>(value) = VARIANT();
    }
    return hr;
}
inline HRESULT TakeOut(Variant& value, LONG* p) {
    const HRESULT hr = value.ChangeType(VT_I4);
    if (SUCCEEDED(hr)) {
        *p = value.lVal;
    }
    return hr;
}
inline HRESULT TakeOut(Variant& value, VARIANT* p) {
    value.Detach(p);
    return S_OK;
}
template <class I>
HRESULT TakeOut(Variant& value, I** p) {
    if (value.vt == VT_EMPTY || ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && !value.punkVal)) {
        return S_OK;  // a null object
    }
    if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) {
        return DISP_E_TYPEMISMATCH;
    }
    return value.punkVal->QueryInterface(I::iid, reinterpret_cast<void**>(p));
}

template <class T>
constexpr bool kIsOut = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> &&
                        !std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// Frees what an [out] parameter received (after a failed conversion of another one).
inline void DropOut(BSTR* p) {
    SysFreeString(*p);
    *p = nullptr;
}
inline void DropOut(LONG* p) {
    *p = 0;
}
inline void DropOut(VARIANT* p) {
    (void)VariantClear(p);
}
template <class I>
void DropOut(I** p) {
    if (*p) {
        (*p)->Release();
        *p = nullptr;
    }
}

template <auto M, class C, class... A>
HRESULT CallThrough(IDispatch* target, A... args) {
    if (!target) {
        return E_POINTER;
    }
    const DispMember* member = MemberOf<M, C>();
    if (!member) {
        return DISP_E_MEMBERNOTFOUND;
    }
    bool null_out = false;
    auto reset = [&](auto arg) {
        if constexpr (kIsOut<decltype(arg)>) {
            if (arg) {
                ResetOut(arg);
            } else {
                null_out = true;
            }
        }
    };
    (reset(args), ...);
    if (null_out) {
        return E_POINTER;
    }

    constexpr std::size_t N = sizeof...(A);
    std::vector<Variant> outs(N);  // what [out] and retval parameters receive
    std::vector<VARIANT> passed;   // declaration order, without the retval
    passed.reserve(N);
    std::size_t index = 0;
    auto pack = [&](auto arg) {
        const std::size_t i = index++;
        if constexpr (kIsOut<decltype(arg)>) {
            if (member->params[i].dir == ParamDir::Out) {
                VARIANT ref;
                ref.vt = VT_VARIANT | VT_BYREF;
                ref.pvarVal = &outs[i];
                passed.push_back(ref);
            }
        } else {
            VARIANT lent;
            Lend(lent, arg);
            passed.push_back(lent);
        }
    };
    (pack(args), ...);

    std::vector<VARIANT> reversed(passed.rbegin(), passed.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    if (member->kind == DispKind::Put) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    Variant result;
    UINT argErr = 0;
    const HRESULT hr =
        target->Invoke(member->dispid, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(member->kind),
                       &params, member->RetVal() ? result.Put() : nullptr, nullptr, &argErr);
    if (FAILED(hr)) {
        return hr;
    }
    if constexpr (N > 0) {
        if (member->RetVal()) {
            outs[N - 1] = std::move(result);
        }
    }

    HRESULT conversion = S_OK;
    index = 0;
    auto unpack = [&](auto arg) {
        const std::size_t i = index++;
        if constexpr (kIsOut<decltype(arg)>) {
            if (SUCCEEDED(conversion)) {
                conversion = TakeOut(outs[i], arg);
            }
        }
    };
    (unpack(args), ...);
    if (FAILED(conversion)) {
        auto drop = [&](auto arg) {
            if constexpr (kIsOut<decltype(arg)>) {
                DropOut(arg);
            }
        };
        (drop(args), ...);
        return conversion;
    }
    return hr;
}

template <auto M, class C, class... A, class... Given>
HRESULT CallThroughTyped(HRESULT (C::*)(A...), IDispatch* target, Given&&... given) {
    return CallThrough<M, C, A...>(target, static_cast<A>(given)...);
}

}  // namespace detail

// Calls member M (&IFoo::Method) on `target` through IDispatch::Invoke with the C++ arguments of M.
template <auto M, class... Given>
HRESULT DispatchCall(IDispatch* target, Given&&... given) noexcept {
    try {
        return detail::CallThroughTyped<M>(M, target, std::forward<Given>(given)...);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

}  // namespace kaldera::com

/*
 * Serves IDispatch for any object from its constant dispatch table and makes late-bound calls on
 * other objects. DispatchInvoke finds the member by DISPID and invoke kind, then InvokeMember
 * checks the arguments and converts each In argument to its parameter's type (ConvertIn). It also
 * checks that each [out] argument is a usable VT_BYREF (AcceptsOut), calls the member's thunk, and
 * writes the results back through StoreOut or into the result VARIANT. InvokeByName and CallByName
 * do the reverse: they resolve a name with GetIDsOfNames and pack the arguments for Invoke. Every
 * exported function catches C++ exceptions and turns them into HRESULTs through
 * HresultFromCurrentException.
 */
#include "platform/com/dispatch.h"

#include <algorithm>
#include <new>

#include "platform/com/comptr.h"
#include "platform/com/variant.h"

namespace kaldera::com {

// Counts every parameter except the retval, so Make(BSTR, LONG*, VARIANT* retval) gives 2, the
// cArgs a caller must pass.
std::size_t DispMember::ArgumentCount() const {
    return static_cast<std::size_t>(std::count_if(
        params.begin(), params.end(), [](const DispParam& p) { return p.dir != ParamDir::RetVal; }));
}

// Only the last parameter is checked, because ParamsOf marks only the last [out] as RetVal.
const DispParam* DispMember::RetVal() const {
    return !params.empty() && params.back().dir == ParamDir::RetVal ? &params.back() : nullptr;
}

const DispMember* DispInterface::Find(DISPID dispid, WORD flags) const {
    // Script callers send METHOD|PROPERTYGET for "call or read"; a method is preferred.
    for (const WORD kind : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT}) {
        // DISPATCH_PROPERTYPUTREF is matched as a put. With flags METHOD|PROPERTYGET and DISPID 1
        // having only a Get entry, the METHOD pass finds nothing and the GET pass returns the
        // getter; a Method entry would win.
        if (!(flags & kind) && !(kind == DISPATCH_PROPERTYPUT && (flags & DISPATCH_PROPERTYPUTREF))) {
            continue;
        }
        for (const DispMember& m : members) {
            if (m.dispid == dispid && static_cast<WORD>(m.kind) == kind) {
                return &m;
            }
        }
    }
    return nullptr;
}

const DispMember* DispInterface::FindSlot(unsigned slot) const {
    for (const DispMember& m : members) {
        if (m.slot == slot) {
            return &m;
        }
    }
    return nullptr;
}

DISPID DispInterface::FindName(std::u16string_view name) const {
    for (const DispMember& m : members) {
        // The length check comes first, so only names of equal length pay for building a
        // u16string. That string widens each char of the table's name to char16_t one by one.
        if (m.name.size() == name.size() &&
            EqualsIgnoreCaseAscii(std::u16string(m.name.begin(), m.name.end()), name)) {
            return m.dispid;
        }
    }
    return DISPID_UNKNOWN;
}

namespace detail {

// Uses `throw;` to rethrow the exception in flight, so it may only be called inside a catch
// handler; without an active exception the program terminates.
HRESULT HresultFromCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
}

}  // namespace detail

namespace {

// Counts up to the terminating zero; a null pointer gives an empty view instead of being read.
std::u16string_view CStringView(LPCOLESTR text) {
    if (!text) {
        return {};
    }
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return {text, n};
}

// Stores an [out] value into the caller's VT_BYREF argument, releasing what it held before (late-bound
// callers pass their own variables by reference, so the old value is theirs to lose).
void StoreOut(VARIANT& target, Variant& value) {
    // Strips VT_BYREF to get the type of the caller's variable.
    const VARTYPE base = target.vt & static_cast<VARTYPE>(~VT_BYREF);
    // A VARIANT variable takes the value whatever its type: the old contents are cleared, then the
    // value is moved in.
    if (base == VT_VARIANT) {
        (void)VariantClear(target.pvarVal);
        value.Detach(target.pvarVal);
        return;
    }
    switch (base) {
        case VT_BSTR:
            SysFreeString(*target.pbstrVal);
            *target.pbstrVal = value.bstrVal;
            break;
        case VT_I4:
            *target.plVal = value.lVal;
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (*target.ppunkVal) {
                (*target.ppunkVal)->Release();
            }
            *target.ppunkVal = value.punkVal;
            break;
        default:
            // AcceptsOut already refused other types. Returning here leaves the value owned by
            // `value`.
            return;  // refused before the call
    }
    // Empties `value` so its destructor cannot free what the caller's variable now holds.
    static_cast<VARIANT&>(value) = VARIANT();  // ownership moved to the caller's variable
}

// Converts one incoming argument to the parameter's type.
HRESULT ConvertIn(const DispParam& param, const VARIANT& arg, Variant& out) {
    if (param.type == VT_VARIANT) {
        // VariantCopyInd follows a VT_BYREF argument, so the callee always sees a plain value.
        return FAILED(VariantCopyInd(&out, &arg)) ? DISP_E_TYPEMISMATCH : S_OK;
    }
    if (param.type == VT_DISPATCH || param.type == VT_UNKNOWN) {
        Variant plain;
        if (FAILED(VariantCopyInd(&plain, &arg)) || (plain.vt != VT_DISPATCH && plain.vt != VT_UNKNOWN)) {
            return DISP_E_TYPEMISMATCH;
        }
        void* typed = nullptr;
        // A null object pointer passes as a null of the parameter's type. A non-null one must
        // answer QueryInterface for the exact parameter interface, and that reference becomes
        // owned by `out`.
        if (plain.punkVal && FAILED(plain.punkVal->QueryInterface(*param.iid, &typed))) {
            return DISP_E_TYPEMISMATCH;
        }
        // The pointer is exactly the parameter's interface; every interface starts with IUnknown's slots,
        // so VariantClear releases it correctly.
        out.Clear();
        out.vt = param.type;
        out.byref = typed;
        return S_OK;
    }
    const HRESULT hr = VariantChangeType(&out, &arg, 0, param.type);
    // Overflow and out-of-memory pass through unchanged; every other conversion failure is
    // reported as DISP_E_TYPEMISMATCH.
    if (hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY) {
        return hr;
    }
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

bool AcceptsOut(const DispParam& param, const VARIANT& arg) {
    if (!(arg.vt & VT_BYREF) || !arg.byref) {
        return false;
    }
    const VARTYPE base = arg.vt & static_cast<VARTYPE>(~VT_BYREF);
    // With a LONG* parameter, VT_BYREF|VT_I4 and VT_BYREF|VT_VARIANT are accepted, while
    // VT_BYREF|VT_BSTR is not. VT_DISPATCH and VT_UNKNOWN variables stand in for each other.
    return base == VT_VARIANT || (base == param.type && param.type != VT_VARIANT) ||
           (param.type == VT_DISPATCH && base == VT_UNKNOWN) ||
           (param.type == VT_UNKNOWN && base == VT_DISPATCH);
}

HRESULT InvokeMember(const DispMember& member, void* self, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excepinfo, UINT* argErr) {
    DISPPARAMS none;
    if (!params) {
        params = &none;
    }
    if (params->cArgs > 0 && !params->rgvarg) {
        return E_INVALIDARG;
    }
    // The named DISPID_PROPERTYPUT argument is counted in cArgs, so a put's value is checked below
    // like an ordinary argument.
    if (params->cNamedArgs > 0) {
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (!put || params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
            return DISP_E_NONAMEDARGS;
        }
    }
    if (params->cArgs != member.ArgumentCount()) {
        return DISP_E_BADPARAMCOUNT;
    }

    // Both vectors are indexed by declaration position, including the retval, so args.data() lines
    // up with the thunk's args[i]; the retval slot stays empty for the thunk to fill.
    std::vector<Variant> args(member.params.size());
    std::vector<VARIANT*> outs(member.params.size(), nullptr);
    UINT position = 0;  // declaration position among the passed arguments
    for (std::size_t i = 0; i < member.params.size(); ++i) {
        const DispParam& param = member.params[i];
        if (param.dir == ParamDir::RetVal) {
            continue;
        }
        // For cArgs 3, the first declared argument is rgvarg[2] and the last is rgvarg[0]; argErr
        // reports this rgvarg index.
        const UINT index = params->cArgs - 1 - position++;  // rgvarg is in reverse order
        VARIANT& arg = params->rgvarg[index];
        HRESULT hr = S_OK;
        if (param.dir == ParamDir::Out) {
            if (AcceptsOut(param, arg)) {
                outs[i] = &arg;
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        } else {
            hr = ConvertIn(param, arg, args[i]);
        }
        if (FAILED(hr)) {
            if (argErr) {
                *argErr = index;
            }
            return hr;
        }
    }

    const HRESULT hr = member.call(self, args.data());

    // The result is overwritten without clearing, which is why callers must pass it empty.
    if (result) {
        *result = VARIANT();
    }
    for (std::size_t i = 0; i < member.params.size(); ++i) {
        // [out] values and the retval are handed over only on success; on failure they are never
        // written to the caller's variables.
        if (outs[i] && SUCCEEDED(hr)) {
            StoreOut(*outs[i], args[i]);
        } else if (member.params[i].dir == ParamDir::RetVal && result && SUCCEEDED(hr)) {
            args[i].Detach(result);
        }
    }
    if (FAILED(hr) && excepinfo) {
        *excepinfo = EXCEPINFO();
        excepinfo->scode = hr;
    }
    return hr;
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const DispInterface& table, LPCOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) {
        return E_INVALIDARG;
    }
    if (count == 0) {
        return S_OK;
    }
    try {
        ids[0] = table.FindName(CStringView(names[0]));
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
        }
        // Only the first name is resolved. Any further name makes the call fail with
        // DISP_E_UNKNOWNNAME even though ids[0] holds a valid DISPID.
        return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT DispatchInvoke(const DispInterface& table, void* self, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) {
    try {
        const DispMember* member = table.Find(dispid, flags);
        if (!member) {
            return DISP_E_MEMBERNOTFOUND;
        }
        return InvokeMember(*member, self, flags, params, result, excepinfo, argErr);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT InvokeByName(IDispatch* target, std::u16string_view name, WORD flags, std::span<const VARIANT> args,
                     VARIANT* result) {
    if (!target) {
        return E_POINTER;
    }
    try {
        const std::u16string text(name);
        LPCOLESTR names[] = {text.c_str()};
        DISPID dispid = DISPID_UNKNOWN;
        HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
        if (FAILED(hr)) {
            return hr;
        }
        // Invoke expects rgvarg last-to-first. These are bitwise copies that share the caller's
        // values, so nothing is released here.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // shallow: the caller keeps ownership
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params;
        params.rgvarg = reversed.data();
        params.cArgs = static_cast<UINT>(reversed.size());
        // Puts must name their value DISPID_PROPERTYPUT, as InvokeMember on the serving side
        // requires.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        UINT argErr = 0;
        return target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                              &argErr);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT InvokeByName(IDispatch* target, std::string_view name, WORD flags, std::span<const VARIANT> args,
                     VARIANT* result) {
    try {
        // The converted temporary lives until the full call returns, so the view stays valid.
        return InvokeByName(target, std::u16string_view(Utf8ToUtf16(name)), flags, args, result);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT CallByName(IDispatch* target, std::string_view name, std::initializer_list<Variant> args,
                   VARIANT* result) {
    // Each Variant is passed as the VARIANT it derives from; the initializer list keeps ownership.
    return InvokeByName(target, name, DISPATCH_METHOD,
                        std::span<const VARIANT>(static_cast<const VARIANT*>(args.begin()), args.size()),
                        result);
}

bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) {
        return a == b;
    }
    // COM identity: QueryInterface for IUnknown gives each object's one canonical pointer, so two
    // interfaces of one object compare equal. Two nulls are the same object, one null never is,
    // and a failed QueryInterface counts as different.
    ComPtr<IUnknown> ua;
    ComPtr<IUnknown> ub;
    if (FAILED(a->QueryInterface(IUnknown::iid, ua.PutVoid())) ||
        FAILED(b->QueryInterface(IUnknown::iid, ub.PutVoid()))) {
        return false;
    }
    return ua.get() == ub.get();
}

}  // namespace kaldera::com

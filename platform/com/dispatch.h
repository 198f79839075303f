// Dispatch tables: one constant table per dual interface, describing each member in vtable slot order
// (name, DISPID, kind, parameter types, return type) and carrying a thunk that calls the C++ method.
// From the table alone:
//   - DispatchInvoke / DispatchGetIDsOfNames serve IDispatch for any class implementing the interface
//     (object.h does it for you), so late binding by name ("Monitor", "Notify", "Init") works;
//   - a stub (out-of-process calls) can marshal arguments by type and call Invoke;
//   - a proxy can pack a C++ call into VARIANTs (PackCall/UnpackCall below).
//
// Declaring a table for an interface `IFoo` (done once, in interfaces/):
//
//   inline constexpr kaldera::com::DispMember kIFooMembers[] = {
//       kaldera::com::PropGet<&IFoo::get_Name>("Name", 1, 7),
//       kaldera::com::PropPut<&IFoo::put_Name>("Name", 1, 8),
//       kaldera::com::Method<&IFoo::Run>("Run", 2, 9),
//       kaldera::com::MethodRetval<&IFoo::Make>("Make", 3, 10),  // last [out] is [out, retval]
//   };
//   template <> inline constexpr kaldera::com::DispInterface kaldera::com::kDispTable<IFoo>{
//       "IFoo", &IFoo::iid, kIFooMembers};
//
// Parameter types are derived from the C++ signature: BSTR -> VT_BSTR, LONG -> VT_I4, VARIANT ->
// VT_VARIANT, I* -> VT_DISPATCH (I derives from IDispatch) or VT_UNKNOWN; the pointer forms BSTR*,
// LONG*, VARIANT*, I** are [out] parameters. A property get's last [out] is its [out, retval].
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace kaldera::com {

// Kinds keep the values of the DISPATCH_* invoke flags.
enum class DispKind : WORD {
    Method = DISPATCH_METHOD,
    Get = DISPATCH_PROPERTYGET,
    Put = DISPATCH_PROPERTYPUT,
};

enum class ParamDir : std::uint8_t {
    In,      // passed by value; the callee borrows it
    Out,     // [out]: passed by late-bound callers as VT_BYREF (or VT_BYREF|VT_VARIANT)
    RetVal,  // [out, retval]: comes back as Invoke's result
};

struct DispParam {
    VARTYPE type;  // VT_BSTR, VT_I4, VT_VARIANT, VT_DISPATCH or VT_UNKNOWN
    ParamDir dir;
    const IID* iid;  // for VT_DISPATCH/VT_UNKNOWN: the interface the method takes or gives
};

// Calls the C++ method on `self` (a pointer to the table's interface, as void*). args[i] is parameter
// i in declaration order. On entry an In parameter holds a value already of the parameter's type
// (VT_DISPATCH/VT_UNKNOWN: a pointer to exactly the parameter's interface), owned by the caller;
// Out/RetVal parameters are VT_EMPTY and receive the result, which the caller then owns (also when the
// method fails: the caller clears every argument afterwards). Never throws: a C++ exception from the
// method becomes DISP_E_EXCEPTION.
using DispThunk = HRESULT (*)(void* self, VARIANT* args) noexcept;

struct DispMember {
    std::string_view name;
    DISPID dispid;
    DispKind kind;
    unsigned slot;                      // vtable slot (IUnknown 0-2, IDispatch 3-6, own from 7)
    std::span<const DispParam> params;  // every parameter, in declaration order
    DispThunk call;

    // Parameters a late-bound caller passes in DISPPARAMS (all but the retval).
    std::size_t ArgumentCount() const;
    // The [out, retval] parameter, or nullptr when there is none (the member returns nothing).
    const DispParam* RetVal() const;
};

struct DispInterface {
    std::string_view name;
    const IID* iid;
    std::span<const DispMember> members;  // in slot order

    // The member for `dispid` and invoke flags: a get/put pair shares one DISPID and is told apart by
    // the flags; DISPATCH_METHOD|DISPATCH_PROPERTYGET (as script callers send) finds either.
    const DispMember* Find(DISPID dispid, WORD flags) const;
    // The member at vtable slot `slot`.
    const DispMember* FindSlot(unsigned slot) const;
    // DISPID of the member called `name` (ASCII case-insensitive), or DISPID_UNKNOWN.
    DISPID FindName(std::u16string_view name) const;
};

// The table of interface I; specialised next to each interface's declaration.
template <class I>
inline constexpr DispInterface kDispTable{};

template <class I>
concept HasDispTable = std::is_base_of_v<IDispatch, I> && !kDispTable<I>.name.empty();

// IDispatch served from a table, for `self` (a pointer to the table's interface):
//  - GetIDsOfNames: the first name is the member (ASCII case-insensitive); parameter names are not
//    known (DISP_E_UNKNOWNNAME, with DISPID_UNKNOWN in their places).
//  - Invoke: finds the member by DISPID and kind (DISP_E_MEMBERNOTFOUND), checks the argument count
//    (DISP_E_BADPARAMCOUNT), converts each argument to its parameter's type with VariantChangeType
//    (DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW, *puArgErr = its index in rgvarg), calls the method and
//    returns its HRESULT unchanged (a stub thus forwards it exactly); a failure is also put in
//    pExcepInfo->scode when given. The retval goes to pVarResult (discarded when null); [out]
//    parameters are written through the caller's VT_BYREF arguments. Named arguments: only
//    DISPID_PROPERTYPUT (DISP_E_NONAMEDARGS otherwise). Nothing escapes as a C++ exception.
[[nodiscard]] HRESULT DispatchGetIDsOfNames(const DispInterface& table, LPCOLESTR* names, UINT count,
                                            DISPID* ids);
[[nodiscard]] HRESULT DispatchInvoke(const DispInterface& table, void* self, DISPID dispid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr);

// ---- late-bound calls (client side) ----

// Calls member `name` of `target` through GetIDsOfNames and Invoke. `args` are in declaration order
// (this reverses them for Invoke; they stay the caller's). `result` (may be null) receives the return
// value and must be empty on entry. A put passes its value as the last argument.
[[nodiscard]] HRESULT InvokeByName(IDispatch* target, std::u16string_view name, WORD flags,
                                   std::span<const VARIANT> args, VARIANT* result);
[[nodiscard]] HRESULT InvokeByName(IDispatch* target, std::string_view name, WORD flags,
                                   std::span<const VARIANT> args, VARIANT* result);
// A method call by name: CallByName(plugin, "Monitor", {Variant(entry)}).
[[nodiscard]] HRESULT CallByName(IDispatch* target, std::string_view name,
                                 std::initializer_list<Variant> args, VARIANT* result = nullptr);

// ---- building tables ----

namespace detail {

template <class T>
struct ParamOf;
template <>
struct ParamOf<BSTR> {
    static constexpr DispParam value{VT_BSTR, ParamDir::In, nullptr};
};
template <>
struct ParamOf<LONG> {
    static constexpr DispParam value{VT_I4, ParamDir::In, nullptr};
};
template <>
struct ParamOf<VARIANT> {
    static constexpr DispParam value{VT_VARIANT, ParamDir::In, nullptr};
};
template <>
struct ParamOf<BSTR*> {
    static constexpr DispParam value{VT_BSTR, ParamDir::Out, nullptr};
};
template <>
struct ParamOf<LONG*> {
    static constexpr DispParam value{VT_I4, ParamDir::Out, nullptr};
};
template <>
struct ParamOf<VARIANT*> {
    static constexpr DispParam value{VT_VARIANT, ParamDir::Out, nullptr};
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct ParamOf<I*> {
    static constexpr DispParam value{std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN, ParamDir::In,
                                     &I::iid};
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct ParamOf<I**> {
    static constexpr DispParam value{std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN,
                                     ParamDir::Out, &I::iid};
};

template <bool LastIsRetval, class C, class... A>
constexpr std::array<DispParam, sizeof...(A)> ParamsOf(HRESULT (C::*)(A...)) {
    std::array<DispParam, sizeof...(A)> params{ParamOf<A>::value...};
    if constexpr (LastIsRetval) {
        static_assert(sizeof...(A) > 0, "a retval member needs an [out] parameter");
        if (params.back().dir != ParamDir::Out) {
            throw "the last parameter of a retval member must be an [out] pointer";
        }
        params.back().dir = ParamDir::RetVal;
    }
    return params;
}

template <auto M, bool LastIsRetval>
inline constexpr auto kParams = ParamsOf<LastIsRetval>(M);

// Per-parameter argument holders of the thunk: get() gives the C++ argument, finish() stores an [out]
// value back into its VARIANT.
template <class T>
struct Arg;
template <>
struct Arg<BSTR> {
    VARIANT& v;
    BSTR get() const { return v.bstrVal; }
    void finish() {}
};
template <>
struct Arg<LONG> {
    VARIANT& v;
    LONG get() const { return v.lVal; }
    void finish() {}
};
template <>
struct Arg<VARIANT> {
    VARIANT& v;
    VARIANT get() const { return v; }  // a shallow copy the callee borrows, as COM passes it
    void finish() {}
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Arg<I*> {
    VARIANT& v;
    I* get() const { return static_cast<I*>(v.punkVal); }
    void finish() {}
};
template <>
struct Arg<BSTR*> {
    VARIANT& v;
    BSTR value = nullptr;
    BSTR* get() { return &value; }
    void finish() {
        v.vt = VT_BSTR;
        v.bstrVal = value;
    }
};
template <>
struct Arg<LONG*> {
    VARIANT& v;
    LONG value = 0;
    LONG* get() { return &value; }
    void finish() {
        v.vt = VT_I4;
        v.lVal = value;
    }
};
template <>
struct Arg<VARIANT*> {
    VARIANT& v;
    VARIANT* get() { return &v; }
    void finish() {}
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Arg<I**> {
    VARIANT& v;
    I* value = nullptr;
    I** get() { return &value; }
    void finish() {
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            v.vt = VT_DISPATCH;
            v.pdispVal = value;
        } else {
            v.vt = VT_UNKNOWN;
            v.punkVal = value;
        }
    }
};

template <auto M, class C, class... A, std::size_t... N>
HRESULT CallMember(void* self, VARIANT* args, std::index_sequence<N...>) {
    std::tuple<Arg<A>...> holders{Arg<A>{args[N]}...};
    const HRESULT hr = (static_cast<C*>(self)->*M)(std::get<N>(holders).get()...);
    (std::get<N>(holders).finish(), ...);
    return hr;
}

// Defined in dispatch.cpp: maps the exception in flight to an HRESULT.
HRESULT HresultFromCurrentException() noexcept;

template <auto M, class C, class... A>
HRESULT Thunk(void* self, VARIANT* args) noexcept {
    try {
        return CallMember<M, C, A...>(self, args, std::index_sequence_for<A...>{});
    } catch (...) {
        return HresultFromCurrentException();
    }
}

template <auto M, class C, class... A>
constexpr DispThunk ThunkOf(HRESULT (C::*)(A...)) {
    return &Thunk<M, C, A...>;
}

}  // namespace detail

template <auto M>
constexpr DispMember PropGet(std::string_view name, DISPID dispid, unsigned slot) {
    return {name, dispid, DispKind::Get, slot, detail::kParams<M, true>, detail::ThunkOf<M>(M)};
}
template <auto M>
constexpr DispMember PropPut(std::string_view name, DISPID dispid, unsigned slot) {
    return {name, dispid, DispKind::Put, slot, detail::kParams<M, false>, detail::ThunkOf<M>(M)};
}
template <auto M>
constexpr DispMember Method(std::string_view name, DISPID dispid, unsigned slot) {
    return {name, dispid, DispKind::Method, slot, detail::kParams<M, false>, detail::ThunkOf<M>(M)};
}
template <auto M>
constexpr DispMember MethodRetval(std::string_view name, DISPID dispid, unsigned slot) {
    return {name, dispid, DispKind::Method, slot, detail::kParams<M, true>, detail::ThunkOf<M>(M)};
}

}  // namespace kaldera::com

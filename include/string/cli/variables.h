// variables.h - the console's own variable types: integers, floats, texts and float vectors of
// three or four components, which the interpreter creates when an assignment names a variable
// that does not exist yet.
//
// Promises:
//   1. Every conversion reports failure by returning false; nothing is thrown.
//   2. An integer or float keeps its value when a text does not convert; a text always converts.
//   3. A vector stores each piece as soon as it converts, so a failure part-way keeps the
//      components written before it (and N+1 pieces store the first N, then fail).
//   4. All of them are created unprotected and without a description; they are not settings.
#pragma once

#include <cstdint>

#include "include/string/cli/item.h"

namespace CLI {

/// A variable holding a plain value of type T.
template <class T> class SimpleVariable : public Variable {
public:
    SimpleVariable(const StringTemplate<char>& name, const StringTemplate<char>& typeText, const T& value)
        : Variable(name, typeText, 1, 0), value(value) {}

    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    /// The selector is ignored: the value text is taken as FromString takes it.
    bool SetComponents(const StringTemplate<char>&, const StringTemplate<char>& text) override { return FromString(text); }

    const T& GetValue() const { return value; }

protected:
    T value;
};

template <> StringTemplate<char> SimpleVariable<int>::ToString() const;
template <> bool SimpleVariable<int>::FromString(const StringTemplate<char>& text);
template <> StringTemplate<char> SimpleVariable<float>::ToString() const;
template <> bool SimpleVariable<float>::FromString(const StringTemplate<char>& text);
template <> StringTemplate<char> SimpleVariable<StringTemplate<char>>::ToString() const;
template <> bool SimpleVariable<StringTemplate<char>>::FromString(const StringTemplate<char>& text);
extern template class SimpleVariable<int>;
extern template class SimpleVariable<float>;
extern template class SimpleVariable<StringTemplate<char>>;

/// "Integer": 32-bit signed, decimal text.
class IntVariable : public SimpleVariable<int> {
public:
    IntVariable(const StringTemplate<char>& name, int value) : SimpleVariable<int>(name, "Integer", value) {}
};

/// "Float": 32-bit float, at most five decimals.
class FloatVariable : public SimpleVariable<float> {
public:
    FloatVariable(const StringTemplate<char>& name, float value) : SimpleVariable<float>(name, "Float", value) {}
};

/// "String": any text, shown between single quotes.
class StringVariable : public SimpleVariable<StringTemplate<char>> {
public:
    StringVariable(const StringTemplate<char>& name, const StringTemplate<char>& value)
        : SimpleVariable<StringTemplate<char>>(name, "String", value) {}
    StringTemplate<char> ToString() const override;
};

/// "FloatVector" of N = 3 (x, y, z) or N = 4 (x, y, z, w) floats.
template <std::uint64_t N> class VectorVariable : public Variable {
    static_assert(N == 3 || N == 4, "three or four components");

public:
    explicit VectorVariable(const StringTemplate<char>& name) : Variable(name, "FloatVector", N, 0) {}
    /// A separately owned copy: name, description pointer, type, protection, count, components.
    VectorVariable(const VectorVariable& other) : Variable(other)
    {
        for (std::uint64_t i = 0; i < N; ++i)
            components[i] = other.components[i];
    }

    StringTemplate<char> ToString() const override;
    bool FromString(const StringTemplate<char>& text) override;
    bool SetComponents(const StringTemplate<char>& selector, const StringTemplate<char>& text) override;

    float GetComponent(std::uint64_t i) const { return components[i]; } ///< i below N

private:
    float components[N] = {};
};

extern template class VectorVariable<3>;
extern template class VectorVariable<4>;

} // namespace CLI

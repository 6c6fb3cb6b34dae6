// Names spelt once as compile-time constants: a QLatin1String of a string literal, whose length
// is the literal's. Qt 5's QLatin1String(const char *) is a constant expression only where the
// compiler treats strlen as one (GCC does, clang does not), so the names shared across files use
// this instead and need no initialisation at start-up.
#pragma once

#include <QLatin1String>

namespace Zindle {

template <int N> constexpr QLatin1String latin1Literal(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

static_assert(latin1Literal("Zindle").size() == 6, "the terminating zero is no part of the name");

} // namespace Zindle

/*
 * Keeps one atomic count that each Entry raises when constructed and lowers when destroyed.
 */
#include "core/plaintext_census.h"

#include <atomic>

namespace kestrune::plaintext_census {
namespace {

std::atomic<std::size_t> &counter()
{
    // Function-local, so it is initialised on first use, even during static initialisation.
    static std::atomic<std::size_t> n{0};
    return n;
}

} // namespace

std::size_t live()
{
    return counter().load(std::memory_order_relaxed);
}

Entry::Entry()
{
    counter().fetch_add(1, std::memory_order_relaxed);
}

Entry::~Entry()
{
    counter().fetch_sub(1, std::memory_order_relaxed);
}

} // namespace kestrune::plaintext_census

#include "qa/timings.hpp"

namespace qa {

std::shared_ptr<const Timings> production_timings() {
    static const auto timings = std::make_shared<const Timings>();
    return timings;
}

}  // namespace qa

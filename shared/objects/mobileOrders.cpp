// mobileOrders.cpp - the orders of a mobile unit that need the route search (see
// mobileEntity.h). The route search is not built yet: a course cannot be planned, and the
// refusal is logged as every refused order is.
#include "shared/objects/mobileEntity.h"

#include "shared/runtimeConfig/logging.h"

namespace Objects {

bool MobileEntity::PlotCourse(ArrayRef<Cell>, bool)
{
    Logging::LogEntity(Logging::MessageType{Logging::Severity::NonFatalError, 4}, this,
                       "Unable to plot path to destination");
    return false;
}

} // namespace Objects

/*
 * Words the closing line of a stopped run; 3 of 12 gives "3 von 12 Dateien bearbeitet.", while 0
 * of 12 still takes the long form.
 */
#include "veri/run_control.h"

namespace telmorax::veri {

std::string cancelledLine(std::int64_t handled, std::int64_t count) {
    if (handled == 0 && count == 0) {
        return "Installation abgebrochen.";
    }
    return "Installation abgebrochen: " + std::to_string(handled) + " von " +
           std::to_string(count) + " Dateien bearbeitet.";
}

} // namespace telmorax::veri

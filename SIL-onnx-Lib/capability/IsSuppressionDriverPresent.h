// Whether the suppression driver component is among the machine's present
// Software Component devices (exact name and manufacturer). A machine whose
// devices cannot be enumerated reads as without it.
#pragma once

bool IsSuppressionDriverPresent();

// The resource ids of the controls' "PNG" pictures, for the generator that
// draws them into each control's resources (control_pictures.cpp) and for the
// controls that load them.
#pragma once

namespace control_pictures {

// The feature-extraction control: the placement rings and the standby picture.
constexpr int FEATURE_EXTRACT_RING_ID = 203;
constexpr int FEATURE_EXTRACT_SECOND_RING_ID = 207;
constexpr int FEATURE_EXTRACT_STANDBY_ID = 208;

// The enrollment control: the prompt background, strip and icons (in that
// order, consecutive), the standby picture and the ten countdown dials.
constexpr int ENROLL_BACKGROUND_ID = 207;
constexpr int ENROLL_STRIP_ID = 208;
constexpr int ENROLL_CAMERA_ID = 209;
constexpr int ENROLL_HAND_ID = 210;
constexpr int ENROLL_WARNING_ID = 211;
constexpr int ENROLL_STANDBY_ID = 214;
constexpr int ENROLL_FIRST_DIAL_ID = 219;  // dials 0 to 9: 219 to 228
constexpr int ENROLL_DIAL_COUNT = 10;

}  // namespace control_pictures

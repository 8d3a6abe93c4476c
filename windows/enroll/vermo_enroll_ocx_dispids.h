/* The DISPIDs of the enrollment control's dispatch and event interfaces, read
   by its type library (vermo_enroll_ocx.idl, through widl's preprocessor,
   hence plain macros) and by the control's dispatch and events. */
#ifndef VERMO_ENROLL_OCX_DISPIDS_H
#define VERMO_ENROLL_OCX_DISPIDS_H

#define VERMO_ENROLL_DISPID_START 1
#define VERMO_ENROLL_DISPID_GET_FEATURE 2
#define VERMO_ENROLL_DISPID_STOP 3
#define VERMO_ENROLL_DISPID_GET_STATUS 4
#define VERMO_ENROLL_DISPID_GET_DEVICE_ID 5
#define VERMO_ENROLL_DISPID_GET_HARDWARE_VERSION 6
#define VERMO_ENROLL_DISPID_SET_LANGUAGE 7
#define VERMO_ENROLL_DISPID_SET_ENROLL_TYPE 8
#define VERMO_ENROLL_DISPID_SAVE_IMAGE 9
#define VERMO_ENROLL_DISPID_SET_ONE_STAGE_ENROLL 10

#define VERMO_ENROLL_DISPID_ENROLL_FINISH 1
#define VERMO_ENROLL_DISPID_ENROLL_FAIL 2

#endif

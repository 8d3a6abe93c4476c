// Palm localisation and region extraction, coordinate correction and palm
// placement. CPalmCrop::Crop finds the palm in the near-infrared image of a frame
// (bright silhouette, outline, finger valleys, two key points), builds a square
// region in calibrated coordinates, carries it into both cameras and cuts the two
// 110 x 110 regions that the feature extractor codes. The installed calibration
// and its four correction tables (raw position of every calibrated pixel, in
// 1/64 pixel) are shared by the process; the calibration mapping file caches the
// tables per sensor. Reached through get_crop_inst().
#pragma once

#include <string>
#include <vector>

#include "algorithm/calib_struct.h"
#include "algorithm/debug_interface.h"
#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_algorithm {

// Where the palm lies relative to the image centre, as the prompts name it.
// Rows grow downwards: "too far up" goes with a palm centre below the centre.
enum palm_position : int {
    PALM_POSITION_OK = 0,
    PALM_POSITION_TOO_LEFT = 3,
    PALM_POSITION_TOO_RIGHT = 4,
    PALM_POSITION_TOO_UP = 5,
    PALM_POSITION_TOO_DOWN = 6,
};

// What installing a calibration together with its mapping file came to.
enum class calib_install {
    installed,        // the record and the file's tables are in place
    record_refused,   // the record cannot be used; nothing changed
    file_unusable,    // missing, of another chip id or short; nothing changed
    tables_mismatch,  // of this chip id, but its tables are not the record's; nothing changed
};

// One finger valley of the outline: its outline index, the outline indices of
// the radius peaks on either side, and the outline point with its unsmoothed
// radius and angle.
struct valley_info {
    int index;
    int left_peak;
    int right_peak;
    palm_struct::_position pos;
};

class i_palm_crop : public i_debug_interface {
public:
    // 0 on success (one region pair appended to `regions`) or the code of the
    // failing step.
    virtual int Crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
                     palm_struct::_crop_results& results) = 0;
    // Appends four regions of one camera sampled as if the palm were tilted by
    // 10 degrees about the horizontal, then the vertical axis (each sign).
    virtual void AffineTransform(const palm_share::palm_image& image, std::vector<palm_share::palm_image>& regions,
                                 bool nir, const palm_struct::_crop_results& results) = 0;
    virtual palm_position GetPalmPos(const palm_struct::_crop_results& results) = 0;
};

class CPalmCrop : public i_palm_crop {
public:
    static constexpr int SUB_IMG_WIDTH = 110;
    static constexpr int SUB_IMG_HEIGHT = 110;
    static constexpr int ROI_RADIUS = 300;
    static constexpr int MEAN_FILTER_LENGTH = 19;
    static constexpr int MEAN_FILTER_CENTER = 10;
    static constexpr int MIN_CENTRAL_REGION_SIZE = 500;
    static constexpr int MIN_EDGE_ARRAY_SIZE = 50;
    static constexpr int MIN_KEYPOINT_NUMBER = 5;
    static constexpr int THRES_KEY_POINT_PEAK = 15;
    static constexpr int THRES_KEY_POINT_ANGLE = 0;
    static constexpr int VL_IMG_MIN_GRAY_VALUE = 20;
    static constexpr int VL_IMG_MAX_GRAY_VALUE = 230;
    static constexpr double OFFSET_RATIO = 0.13;
    static constexpr int P_LUT = 6;
    static constexpr int P_BLI = 10;
    static constexpr int MAX_DIST_TO_CENTER = 100;
    static constexpr double SIN_AFFINE = 0.17364817766693;
    static constexpr double COS_AFFINE = 0.984807753012208;

    // Size of the correction tables: the sensor's frame.
    static constexpr int MAP_WIDTH = 640;
    static constexpr int MAP_HEIGHT = 480;

    ~CPalmCrop() override;

    int Crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
             palm_struct::_crop_results& results) override;
    void AffineTransform(const palm_share::palm_image& image, std::vector<palm_share::palm_image>& regions, bool nir,
                         const palm_struct::_crop_results& results) override;
    palm_position GetPalmPos(const palm_struct::_crop_results& results) override;

    // Steps of Crop.
    int CheckValidity(const palm_share::image_pair& frame);
    void MeanFilter(std::vector<palm_struct::_position>& outline);
    void FindValley(const std::vector<palm_struct::_position>& smoothed,
                    const std::vector<palm_struct::_position>& outline, std::vector<valley_info>& valleys);
    bool FindKeyPoint(std::vector<valley_info>& valleys, palm_struct::_point<int>& key0,
                      palm_struct::_point<int>& key1, const palm_struct::_point<int>& centre);
    int CheckKeyPoint(const palm_struct::_point<int>& key0, const palm_struct::_point<int>& key1, int width,
                      int height);
    static void FindROICorner(const palm_struct::_point<int>* key_points, palm_struct::_point<int>* corners);
    void FindROICornerBoth(const palm_struct::_point<int>& key0, const palm_struct::_point<int>& key1,
                           palm_struct::_crop_results& results);
    int CheckROICorner(int width, int height, const palm_struct::_crop_results& results);
    int CheckBrightness(const palm_share::palm_image& region);
    void GenerateExtendedPoints() {}
    void GetPalmCenter(palm_struct::_crop_results& results, int half_width, int half_height);

    // Region rectification: the square of corners 0 and 1 of the chosen
    // camera's calibrated corners, sampled from that camera's raw image.
    static void CropRectify(const palm_share::CYImage& image, palm_share::CYImage& region, bool nir,
                            const palm_struct::_crop_results& results);
    static int GetCropSize(const palm_struct::_point<int>& p, const palm_struct::_point<int>& q);
    static void GetCropStep(int size, double angle, int& step_cos, int& step_sin);
    // Bilinear grid over any quadrilateral of calibrated corners.
    static void CropRectify_General(const palm_share::palm_image& image, palm_share::palm_image& region,
                                    const palm_struct::_point<int>* corners, bool nir);

    // Tilt transforms of a calibrated point; `sign` is +1 or -1.
    static void Incline2Standard_X(const palm_struct::_point<int>& in, palm_struct::_point<int>& out, int sign,
                                   const palm_struct::cp_single& camera);
    static void Standard2Incline_X(const palm_struct::_point<int>& in, palm_struct::_point<int>& out, int sign,
                                   const palm_struct::cp_single& camera);
    static void Incline2Standard_Y(const palm_struct::_point<int>& in, palm_struct::_point<int>& out, int sign,
                                   const palm_struct::cp_single& camera);
    static void Standard2Incline_Y(const palm_struct::_point<int>& in, palm_struct::_point<int>& out, int sign,
                                   const palm_struct::cp_single& camera);

    // Installs nir, vl and homography of `data` (and rebuilds the tables with
    // `regenerate`). False, with the previous calibration kept, for a record
    // that the camera model cannot use: a non-finite value, a scale that is not
    // positive, or a vanishing-point pair of one point.
    static bool set_calib_para(const palm_struct::calib_data& data, bool regenerate);
    // A copy of the installed calibration.
    static palm_struct::calib_data get_calib_para();

    // Point conversions through the installed calibration (true: near-infrared
    // camera, false: visible camera).
    static void Distort2Normal(const palm_struct::_point<int>& raw, palm_struct::_point<int>& normal, bool nir);
    static void Normal2Distort(const palm_struct::_point<int>& normal, palm_struct::_point<int>& raw, bool nir);
    static void MappingBackward(const palm_struct::_point<int>& raw, palm_struct::_point<int>& normal,
                                const palm_struct::cp_single& camera);
    static void MappingForward(const palm_struct::_point<int>& normal, palm_struct::_point<int>& raw,
                               const palm_struct::cp_single& camera, int shift);
    // Table lookup: the raw position of a calibrated pixel in 1/64 pixel; a
    // point outside the tables comes back unchanged, in whole pixels. Builds the
    // tables from the installed calibration when none exist yet.
    static void MappingForward(const palm_struct::_point<int>& normal, palm_struct::_point<int>& raw, bool nir);
    static void NIR2VL_Normal(const palm_struct::_point<int>& nir_normal, palm_struct::_point<int>& vl_normal);
    // Rebuilds the four tables from the installed calibration.
    static void GenerateMappingTable();

    static bool load_calib_mapping_file(const std::string& path, const unsigned char* chip_id);
    static calib_install install_calib_with_mapping_file(const palm_struct::calib_data& data,
                                                         const std::string& path, const unsigned char* chip_id);
    static bool store_calib_mapping_file(const std::string& path, const unsigned char* chip_id);

private:
    friend class calib_guard;

    // Builds the tables of `calib` and installs them (with the record, when
    // `install_record`); false when there is no memory for them. The caller
    // holds the install lock.
    static bool build_and_install_tables(const palm_struct::calib_data& calib, bool install_record);

    static palm_struct::calib_data _calibPara;
    // One block of 4 x 640 x 480 entries, in this order; null until built or
    // loaded.
    static unsigned short* piMapNIRx;
    static unsigned short* piMapNIRy;
    static unsigned short* piMapVLx;
    static unsigned short* piMapVLy;
};

// Size of the calibration mapping file: the 8-byte chip id and the four tables.
constexpr long CALIB_MAPPING_FILE_SIZE = 8 + 4L * CPalmCrop::MAP_WIDTH * CPalmCrop::MAP_HEIGHT * 2;

// Forward to the statics of CPalmCrop.
bool set_calib_para(const palm_struct::calib_data& data, bool regenerate);
// True when the file exists, starts with `chip_id` and holds all four tables,
// which are then installed; otherwise false and the tables are unchanged.
bool load_calib_mapping_file(const std::string& path, const unsigned char* chip_id);
// Installs `data` together with the tables of the mapping file at `path`, in
// one step: no conversion ever sees the record without its tables or the
// other way round. Nothing changes when the record is refused (as
// set_calib_para refuses it), the file is not usable (missing, of another
// chip id, short) or its tables are not those of the record (a spread of
// entries recomputed from the record differs by more than the file's rounding).
calib_install install_calib_with_mapping_file(const palm_struct::calib_data& data, const std::string& path,
                                              const unsigned char* chip_id);
// Writes the chip id and the tables; false when no tables exist or a write
// fails, with errno then saying why the system refused it (0 when no tables
// exist).
bool store_calib_mapping_file(const std::string& path, const unsigned char* chip_id);
// Removes what killed writes of the mapping file at `path` left beside it,
// which a write would take over or remove: the file's temporary, unless
// another writer is at work on it, and the "<name>.<pid>.<n>.tmp" files of
// ended processes that earlier builds made. For a start that only loads the
// file. Never fails; errno is left as it was.
void remove_abandoned_mapping_temporaries(const std::string& path);

// Path name of a sensor's calibration mapping file: data path + "/" + device id
// + ".bin" (the name alone for an empty data path); the empty id names the
// default sensor, sixteen zero digits. False, with `path` untouched, for any id
// that is not exactly 16 hexadecimal digits, so no id can name another file.
bool calib_mapping_file_path(const std::string& data_path, const std::string& device_id, std::string& path);

// The process-wide localisation instance; the releaser does nothing.
i_palm_crop* get_crop_inst();
void release_crop_inst();

}  // namespace palm_algorithm

// The localisation of one camera: undistorted (calibrated) and raw image points.
package com.lumatex.q47_sdk.palm_algorithm.data_struct;

public class crop_results_each {
    public final crop_info normal;
    public final crop_info raw;

    public crop_results_each(crop_info normal, crop_info raw) {
        this.normal = normal;
        this.raw = raw;
    }
}

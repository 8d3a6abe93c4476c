// The palm localisation result of one frame: the near-infrared and the visible
// camera; white_ratio, the near-infrared pixels over the frame's automatic
// threshold, counted over the whole image, as a percentage of the guide
// rectangle's area (so it can pass 100: 174.5 when every pixel is over); the
// rotation in radians and the offset of the palm centre from the guide's
// centre.
package com.lumatex.q47_sdk.palm_algorithm.data_struct;

public class crop_results {
    public final crop_results_each nir;
    public final crop_results_each vl;
    public final double white_ratio;
    public final double rotate_angle;
    public final card_point center_offset;

    public crop_results(crop_results_each nir, crop_results_each vl, double white_ratio,
                        double rotate_angle, card_point center_offset) {
        this.nir = nir;
        this.vl = vl;
        this.white_ratio = white_ratio;
        this.rotate_angle = rotate_angle;
        this.center_offset = center_offset;
    }
}

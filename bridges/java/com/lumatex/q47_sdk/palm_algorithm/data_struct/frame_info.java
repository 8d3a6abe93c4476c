// One sensor frame as the palm libraries hand it to a Java callback: the
// visible-light image, the near-infrared image (width x height bytes each, row
// by row) and the palm localisation result (null when the host's class path
// has no crop_results class).
package com.lumatex.q47_sdk.palm_algorithm.data_struct;

public class frame_info {
    public final int width;
    public final int height;
    public final byte[] first_image;
    public final byte[] second_image;
    public final crop_results crops;

    public frame_info(int width, int height, byte[] first_image, byte[] second_image,
                      crop_results crops) {
        this.width = width;
        this.height = height;
        this.first_image = first_image;
        this.second_image = second_image;
        this.crops = crops;
    }
}

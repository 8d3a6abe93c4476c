// The point set of one camera in one coordinate system: the two finger-valley
// key points and the four corners of the palm region.
package com.lumatex.q47_sdk.palm_algorithm.data_struct;

public class crop_info {
    public final card_point[] key_points;
    public final card_point[] corners;

    public crop_info(card_point[] key_points, card_point[] corners) {
        this.key_points = key_points;
        this.corners = corners;
    }
}

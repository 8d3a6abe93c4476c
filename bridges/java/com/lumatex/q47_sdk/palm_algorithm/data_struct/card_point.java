// One point of a frame's palm localisation result, in pixels.
package com.lumatex.q47_sdk.palm_algorithm.data_struct;

public class card_point {
    public final int x;
    public final int y;

    public card_point(int x, int y) {
        this.x = x;
        this.y = y;
    }
}

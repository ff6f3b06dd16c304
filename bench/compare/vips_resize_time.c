/* Times libvips' Lanczos3 halving in process: the input is decoded into memory first, then each
 * repetition runs vips_resize and writes the result into memory (so the whole image is computed).
 * Prints the best wall and process CPU time in milliseconds.
 * Usage: vips_resize_time INPUT SCALE THREADS REPS */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vips/vips.h>

static double now(clockid_t c) {
    struct timespec t;
    clock_gettime(c, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 5 || VIPS_INIT(argv[0])) return 1;
    double scale = atof(argv[2]);
    vips_concurrency_set(atoi(argv[3]));
    vips_cache_set_max(0);
    VipsImage* in = vips_image_new_from_file(argv[1], NULL);
    if (!in) vips_error_exit(NULL);
    VipsImage* mem = vips_image_copy_memory(in);
    double bestWall = 1e9, bestCpu = 1e9;
    for (int i = 0; i < atoi(argv[4]); ++i) {
        double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
        VipsImage* out;
        if (vips_resize(mem, &out, scale, "kernel", VIPS_KERNEL_LANCZOS3, NULL)) vips_error_exit(NULL);
        size_t len;
        void* buf = vips_image_write_to_memory(out, &len);
        double w = now(CLOCK_MONOTONIC) - w0, c = now(CLOCK_PROCESS_CPUTIME_ID) - c0;
        if (i == 0) fprintf(stderr, "vips: %dx%d\n", out->Xsize, out->Ysize);
        g_free(buf);
        g_object_unref(out);
        if (w < bestWall) bestWall = w;
        if (c < bestCpu) bestCpu = c;
    }
    printf("%.1f %.1f\n", bestWall, bestCpu);
    return 0;
}

// The command line of zeb-mesh2vmf: its options, read and checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_mesh.h"
#include "zeb.h"

constexpr int kExitFailedObjects = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string input;
    std::string output;
    std::string preview;
    MeshSettings mesh;
    bool texture_dir_given = false;
    bool up_given = false;
    bool blender = false;
    double scale = 1.0;
    bool scale_given = false;
    Point offset{0, 0, 0};
    std::optional<Point> player;
    int lightmap_scale = 16;
    std::vector<std::string> disp_patterns;
    zeb_method method = k_method_fewest;
    bool merge_faces = true;
    bool merge_solids = true;
    double thicken = 0;    // in OBJ units; 0: open objects are refused
    double room_walls = 0; // in OBJ units; 0: inward-facing objects are flipped
    bool visgroups = false;
    bool no_player = false;
    bool verbose = false;
    bool quiet = false;
};

// Reads the command line into opt; an exit code when the program should stop
// right away (--help, or a command line it cannot take, told why).
std::optional<int> parse_args(int argc, char** argv, Options& opt);

// text read whole as a finite number.
bool parse_number(const std::string& text, double& out);

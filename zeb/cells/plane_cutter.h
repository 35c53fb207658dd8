// The plane cutter: a solid space partition of a closed island by the planes
// of its own faces, for the islands the pull cannot cut; and the merge of
// adjacent convex solids that both cutting methods share.
#pragma once

#include <unordered_map>

#include "cells/convex_cell.h"

// A polygon of the island's surface with its look.
struct surface_poly {
    std::vector<vec3d> points;
    i32 look;
    double box[6];
};

// Convex solids of one island over one plane table and table of looks. A
// cell that came from a mesh unchanged names it in source (the set does not
// own it), so that it is handed back as it was.
struct cell_set {
    std::vector<cut_plane> planes;
    std::vector<face_look> looks;
    std::vector<convex_cell> cells;
    std::vector<zeb_mesh*> source; // per cell, or null
    double box[6];
    cell_scale scale;
    // Of a set of exact cells: the first of the starting box's six planes
    // in the table; -1 for cells of rounded points.
    i32 box_planes = -1;
    corner_snap corners; // the input's corners
    // How far the cut's volume may be from the input's: corners off their
    // plane (within the input check) and the coplanar tolerance, times the
    // areas.
    double slack = 0;
    // The surface by plane and side (zeb_plane_side_key), for the looks
    // of faces that a later cut divides.
    std::unordered_map<int64_t, std::vector<surface_poly>> surface;
};

// What a face of the set's cells shows: the look of the surface polygons
// that cover some of it (-1 when none does); false when two looks do.
bool zeb_surface_look(const cell_set& set, const cell_face& face, i32* look);

// 1 when every edge of the linked island has exactly two corners running
// opposite ways: the closed, consistently oriented surface the cutter needs.
int zeb_island_closed(zeb_mesh* island);
// Cuts a closed island (see zeb_island_closed) into convex cells: surface
// faces keep their polygon's material and mapping, no face straddles two
// looks, inner faces have none. The island itself is not changed. With
// exact, the cells are exact ones (see convex_cell), which always close.
void zeb_plane_cut(zeb_mesh* island, cell_set* out, bool exact);
// The pull's solids of one island as cells, over the same kind of tables;
// with exact, whatever the merge builds of them is exact.
void zeb_cells_of_solids(zeb_mesh* const* solids, size_t count, cell_set* out, bool exact);
// Joins adjacent cells whose shared face is whole for both, whose union is
// convex and whose faces on a common plane show the same look, largest
// shared face first, until no pair joins. With recut, a cell that meets
// another on part of a face is then cut to fit it wherever the joins that
// opens leave fewer cells.
void zeb_merge_cells(cell_set* set, bool recut = false);
// The thinnest cell's thickness.
double zeb_thinnest_cell(const cell_set& set);
// Meshes for the cells of a set, in cell order: a cell's source mesh where
// it has one (still its holder's), else a new one, freed with the list
// unless handed over.
struct cell_meshes {
    std::vector<zeb_mesh*> meshes;
    std::vector<mesh_ptr> made;
    // The new meshes now belong to whoever took meshes.
    void hand_over()
    {
        for (mesh_ptr& m : made)
            (void)m.release();
        made.clear();
    }
};
// The cells as meshes over abverts; a new mesh has its corners closer than
// merge as one vertex.
cell_meshes zeb_cells_to_meshes(cell_set* set, zeb_abuffer* abverts, double merge);

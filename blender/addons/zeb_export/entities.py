"""Point entities from Blender's lights and empties: class names, origins,
angles and key-values as the map editor writes them.

Brightness: the engine's light brightness is the light's strength at 100
map units (its falloff is inverse-square, as Blender's is), so a Blender
light keeps its look when its irradiance at that distance maps to one
brightness. Point and spot lights of P watts give E = P / (4 pi d^2) at
d = 100 / scale Blender units; a sun gives its strength S in W/m^2. Then

    brightness = light_scale * 200 * E / E0,   E0 = 1000 / (4 pi (100 / 52.49)^2) = 21.93

so that Blender's default point light (1000 W) at the metric default scale
(52.49 units per metre) is the editor's default light (brightness 200). For
point and spot lights this is brightness = light_scale * P * scale^2 / 13776.
"""
import math

from mathutils import Vector

from . import properties

# Blender's lights shine along their local -Z.
_DOWN = Vector((0.0, 0.0, -1.0))

DEFAULT_BRIGHTNESS = 200.0
DEFAULT_WATTS = 1000.0
REFERENCE_UNITS = 100.0


def reference_irradiance(scale):
    """E0 scaled: what a 1 W point light gives at 100 map units."""
    distance = REFERENCE_UNITS / scale
    return 1.0 / (4 * math.pi * distance * distance)


_E0 = DEFAULT_WATTS * reference_irradiance(52.49)


def brightness(light, scale, light_scale):
    """The engine's brightness of a Blender light (see the module's text)."""
    if light.type == "SUN":
        irradiance = light.energy
    else:
        irradiance = light.energy * reference_irradiance(scale)
    return light_scale * DEFAULT_BRIGHTNESS * irradiance / _E0


def srgb_byte(linear):
    """A scene-linear colour channel as the editor's 0-255 sRGB value."""
    c = min(max(linear, 0.0), 1.0)
    c = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return int(round(c * 255))


def number(value):
    return f"{value:g}"


def point(values):
    return " ".join(number(v + 0.0) for v in values)


def light_colour(colour, value):
    return " ".join(str(srgb_byte(c)) for c in colour[:3]) + " " + number(round(value, 2))


def direction_angles(direction):
    """(pitch, yaw) in degrees of a direction, as light entities take them:
    a negative pitch points down."""
    x, y, z = direction
    length = math.sqrt(x * x + y * y + z * z) or 1.0
    pitch = math.degrees(math.asin(max(-1.0, min(1.0, z / length))))
    yaw = math.degrees(math.atan2(y, x)) if abs(x) + abs(y) > 1e-12 else 0.0
    return round(pitch, 4) + 0.0, round(yaw, 4) + 0.0


def entity_angles(matrix):
    """"pitch yaw roll" of an object's rotation, with the engine's forward
    along +X and a positive pitch looking down: Blender's XYZ Euler angles."""
    euler = matrix.to_3x3().normalized().to_euler("XYZ")
    return point(round(math.degrees(a), 4) for a in (euler.y, euler.z, euler.x))


def light_entity(obj, scale, light_scale, world):
    """(class name, keys) of a light, or a reason it is left out."""
    light = obj.data
    origin = point(c * scale for c in obj.matrix_world.translation)
    if light.type not in ("POINT", "SPOT", "SUN"):
        return None, f"{light.type.lower()} lights have no map entity; use a point, spot or sun light"
    value = brightness(light, scale, light_scale)
    keys = {"origin": origin, "_light": light_colour(light.color, value), "_lightHDR": "-1 -1 -1 1",
            "_lightscaleHDR": "1"}
    if light.type == "POINT":
        keys.update(_constant_attn="0", _linear_attn="0", _quadratic_attn="1")
        return ("light", keys), None
    direction = obj.matrix_world.to_3x3() @ _DOWN
    pitch, yaw = direction_angles(direction)
    keys.update(angles=point((pitch, yaw, 0)), pitch=number(pitch))
    if light.type == "SPOT":
        outer = light.spot_size / 2
        # Blender's cone is at full strength where the cosine to its axis is
        # at least cos(outer) + (1 - cos(outer)) * blend.
        inner_cos = math.cos(outer) + (1 - math.cos(outer)) * light.spot_blend
        keys.update(_cone=number(round(math.degrees(outer), 2)),
                    _inner_cone=number(round(math.degrees(math.acos(min(1.0, inner_cos))), 2)),
                    _constant_attn="0", _linear_attn="0", _quadratic_attn="1")
        return ("light_spot", keys), None
    keys["_ambient"] = ambient(world, light_scale)
    return ("light_environment", keys), None


def ambient(world, light_scale):
    """The sky's light for a light_environment: the world's background colour
    and strength, at the sun's scale."""
    colour, strength = (0.0, 0.0, 0.0), 0.0
    if world is not None:
        colour, strength = tuple(world.color), 1.0
        if world.use_nodes and world.node_tree is not None:
            background = next((n for n in world.node_tree.nodes if n.type == "BACKGROUND"), None)
            if background is not None:
                colour = tuple(background.inputs["Color"].default_value)[:3]
                strength = background.inputs["Strength"].default_value
    value = light_scale * DEFAULT_BRIGHTNESS * strength / _E0
    return light_colour(colour, value)


def custom_keys(obj):
    """The object's custom properties as key-values: numbers and texts as
    they are, lists joined by blanks; groups and our own settings are no
    key-values."""
    keys = {}
    for key in obj.keys():
        if key == properties.SETTINGS_KEY:
            continue
        value = obj[key]
        if isinstance(value, bool):
            text = "1" if value else "0"
        elif isinstance(value, (int, float)):
            text = number(value)
        elif isinstance(value, str):
            text = value
        elif hasattr(value, "to_list") and not hasattr(value, "keys"):
            text = " ".join(number(v) if isinstance(v, (int, float)) else str(v) for v in value.to_list())
        else:
            continue
        keys[key] = text
    return keys


def empty_entity(obj, scale):
    """(class name, keys) of an empty with a classname custom property, else None."""
    keys = custom_keys(obj)
    classname = keys.pop("classname", "").strip()
    if not classname:
        return None
    placed = {"origin": point(c * scale for c in obj.matrix_world.translation),
              "angles": entity_angles(obj.matrix_world)}
    placed.update(keys)
    return classname, placed

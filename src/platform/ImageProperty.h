#pragma once

// Names in an image-property dictionary, in the shape image-decoding services
// commonly report them: sub-dictionaries per metadata block, each keyed by
// property name. An ImageHeader carries the blocks it read under these names
// (for the inspector's raw values and for writers); the writers accept the
// same names, and the top-level keys below, in the properties they write.
namespace ImageProperty {
inline constexpr char tiffDictionary[] = "{TIFF}";
inline constexpr char tiffMake[] = "Make";
inline constexpr char tiffModel[] = "Model";

inline constexpr char exifDictionary[] = "{Exif}";
inline constexpr char exifLensModel[] = "LensModel";
inline constexpr char exifDateTimeOriginal[] = "DateTimeOriginal";
inline constexpr char exifOffsetTimeOriginal[] = "OffsetTimeOriginal";
inline constexpr char exifExposureTime[] = "ExposureTime";
inline constexpr char exifFNumber[] = "FNumber";
inline constexpr char exifISOSpeedRatings[] = "ISOSpeedRatings"; // list of numbers
inline constexpr char exifFocalLength[] = "FocalLength";

inline constexpr char gpsDictionary[] = "{GPS}";
inline constexpr char gpsLatitude[] = "Latitude";       // unsigned degrees
inline constexpr char gpsLatitudeRef[] = "LatitudeRef"; // "N" or "S" as stored
inline constexpr char gpsLongitude[] = "Longitude";
inline constexpr char gpsLongitudeRef[] = "LongitudeRef";
inline constexpr char gpsAltitude[] = "Altitude";
inline constexpr char gpsAltitudeRef[] = "AltitudeRef"; // integer

// Top-level values of the properties handed to writers.
inline constexpr char pixelWidth[] = "PixelWidth";
inline constexpr char pixelHeight[] = "PixelHeight";
inline constexpr char orientation[] = "Orientation"; // integer 1-8
// Groups and values that writers take besides the ones sources report.
inline constexpr char iptcDictionary[] = "{IPTC}";
// Holds a MetadataTree written as the image's complete metadata.
inline constexpr char destinationMetadata[] = "{DestinationMetadata}";

// Names inside the groups that the program sets itself.
inline constexpr char exifPixelXDimension[] = "PixelXDimension";
inline constexpr char exifPixelYDimension[] = "PixelYDimension";
inline constexpr char tiffImageWidth[] = "ImageWidth";
inline constexpr char tiffImageLength[] = "ImageLength";
inline constexpr char exifMakerNote[] = "MakerNote";
inline constexpr char tiffOrientation[] = "Orientation";
} // namespace ImageProperty

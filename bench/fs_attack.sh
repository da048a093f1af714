# The file services over every kind of volume the hostile-world kit makes (fs-zoo):
# batch rename, organize, flatten, group and each undo, where the same file must be recognised
# through an edit and a rename, another file on its name never, and no link put in a removed
# folder's place is followed. The suite samples a few kinds; this walks them all. Sourced by
# scripts/bench; making volumes needs root.
zooKinds="${zooKinds:-ext4,ext4-nobtime,btrfs,xfs,tmpfs,overlay,exfat-fuse,fat-fuse,bind}"

walkZooKinds "file services" "$build/tests/services_tests" 'Zoo/VolumeKindsTest.*' quorvex-fs-attack.log

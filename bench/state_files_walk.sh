# The application's state files over every kind of volume the hostile-world kit makes (fs-zoo):
# a notice of this program's own write reads nothing, and another program's replacement of a
# state file shows without the file being read, also where times are whole seconds and inode
# numbers come back. The suite samples a few kinds; this walks them all. Sourced by
# scripts/bench; making volumes needs root.
zooKinds="${zooKinds:-ext4,ext4-nobtime,btrfs,xfs,tmpfs,overlay,exfat-fuse,fat-fuse,bind}"

walkZooKinds "state files" "$build/tests/sharedstate_tests" 'Zoo/StateFileKindsTest.*' quorvex-state-files-walk.log

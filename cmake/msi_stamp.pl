#!/usr/bin/perl
# msi_stamp.pl PACKAGE.msi {PACKAGE-CODE} EPOCH-SECONDS
# Rewrites, in place, what wixl stamps afresh into every package it makes: the package code
# (the summary information's revision number, PID 9) and the creation, last-printed and
# last-save times (PIDs 12, 11, 13), so that the same sources give the same bytes. The
# package is a compound file; the summary information is its stream "\005SummaryInformation",
# a property set whose values keep their sizes here, so nothing else in the file moves.
# Uses only what perl-base has.
use strict;
use warnings;

my ($path, $code, $epoch) = @ARGV;
die "usage: msi_stamp.pl PACKAGE.msi {PACKAGE-CODE} EPOCH-SECONDS\n"
  unless defined $epoch && $code =~ /^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$/ && $epoch =~ /^\d+$/;

open(my $fh, '+<:raw', $path) or die "msi_stamp: $path: $!\n";
local $/;
my $file = <$fh>;
die "msi_stamp: $path is not a compound file\n"
  unless length($file) >= 512 && substr($file, 0, 8) eq "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

my ($sector_shift, $mini_shift) = unpack('v v', substr($file, 0x1E, 4));
my ($first_dir, $mini_cutoff, $first_minifat, $n_minifat, $first_difat, $n_difat) =
  unpack('V x4 V V V V V', substr($file, 0x30, 28));
my $ssz = 1 << $sector_shift;
my $msz = 1 << $mini_shift;
use constant { ENDCHAIN => 0xFFFFFFFE, FREESECT => 0xFFFFFFFF };

sub sector_offset { return ($_[0] + 1) * $ssz; }
sub sector { return substr($file, sector_offset($_[0]), $ssz); }

# The FAT, from the header's 109 entries and the DIFAT chain.
my @fat_sectors = grep { $_ != FREESECT } unpack('V109', substr($file, 0x4C, 436));
for (my ($s, $n) = ($first_difat, 0); $n < $n_difat && $s != ENDCHAIN; $n++) {
  my @e = unpack('V*', sector($s));
  $s = pop @e;
  push @fat_sectors, grep { $_ != FREESECT } @e;
}
my @fat = map { unpack('V*', sector($_)) } @fat_sectors;

sub chain {
  my ($start, $table) = @_;
  my @chain;
  for (my $s = $start; $s != ENDCHAIN && $s != FREESECT; $s = $table->[$s]) {
    die "msi_stamp: broken sector chain in $path\n" if @chain > @$table || !defined $table->[$s];
    push @chain, $s;
  }
  return @chain;
}

# The directory: the root entry (the mini stream) and the summary information's entry.
my @dir_chain = chain($first_dir, \@fat);
my $dir = join('', map { sector($_) } @dir_chain);
my $want = join('', map { pack('v', ord) } split //, "\x05SummaryInformation") . "\0\0";
my ($root, $entry);
for (my $i = 0; $i * 128 < length($dir); $i++) {
  my $e = substr($dir, $i * 128, 128);
  my ($name_len, $type) = unpack('v C', substr($e, 64, 3));
  $root = $e if $type == 5;
  $entry = $e if $type == 2 && $name_len == length($want) && substr($e, 0, $name_len) eq $want;
}
die "msi_stamp: $path has no summary information\n" unless $root && $entry;
my ($start, $size) = unpack('V V', substr($entry, 116, 8));

# Where each byte of the stream lies in the file.
my @offsets;  # file offset of each piece (sector or mini sector) of the stream
my $piece;
if ($size < $mini_cutoff) {
  my @mini_stream = chain(unpack('V', substr($root, 116, 4)), \@fat);
  my @minifat = map { unpack('V*', sector($_)) } chain($first_minifat, \@fat);
  $piece = $msz;
  for my $m (chain($start, \@minifat)) {
    my $at = $m * $msz;
    push @offsets, sector_offset($mini_stream[int($at / $ssz)]) + $at % $ssz;
  }
} else {
  $piece = $ssz;
  @offsets = map { sector_offset($_) } chain($start, \@fat);
}
die "msi_stamp: short summary information in $path\n" if @offsets * $piece < $size;
sub at { my $o = shift; return $offsets[int($o / $piece)] + $o % $piece; }
sub read_bytes {
  my ($o, $n) = @_;
  return join('', map { substr($file, at($o + $_), 1) } 0 .. $n - 1);
}
sub write_bytes {
  my ($o, $bytes) = @_;
  die "msi_stamp: write past the summary information in $path\n" if $o + length($bytes) > $size;
  substr($file, at($o + $_), 1) = substr($bytes, $_, 1) for 0 .. length($bytes) - 1;
}

# The property set (MS-OLEPS): header, then the first set's offset, size and properties.
die "msi_stamp: unexpected summary information in $path\n" unless unpack('v', read_bytes(0, 2)) == 0xFFFE;
my $set = unpack('V', read_bytes(44, 4));
my ($set_size, $count) = unpack('V V', read_bytes($set, 8));
my $filetime = ($epoch + 11644473600) * 10000000;
my %done;
for my $i (0 .. $count - 1) {
  my ($pid, $off) = unpack('V V', read_bytes($set + 8 + 8 * $i, 8));
  my $value = $set + $off;
  my $type = unpack('v', read_bytes($value, 2));
  if ($pid == 9) {
    die "msi_stamp: the revision number of $path is not a string\n" unless $type == 0x1E;
    my $len = unpack('V', read_bytes($value + 4, 4));
    die "msi_stamp: the revision number of $path is not a package code\n" unless $len == 39;
    write_bytes($value + 8, $code . "\0");
    $done{code} = 1;
  } elsif ($pid == 11 || $pid == 12 || $pid == 13) {
    die "msi_stamp: property $pid of $path is not a time\n" unless $type == 0x40;
    write_bytes($value + 4, pack('V V', $filetime % 4294967296, int($filetime / 4294967296)));
  }
}
die "msi_stamp: $path has no package code\n" unless $done{code};

seek($fh, 0, 0) or die "msi_stamp: $path: $!\n";
print $fh $file or die "msi_stamp: $path: $!\n";
close($fh) or die "msi_stamp: $path: $!\n";

#!/usr/bin/perl
# Writes the large test client (tests/CMakeLists.txt): 1024 blocks of 64 KiB, each beginning with
# its number as text and padded with zeros. Any block read from the wrong place, or twice, shows
# in the installed copy, and the zeros keep the Windows test package's zip small.
#   large-client.pl OUTPUT
use strict;
use warnings;
open(my $out, '>:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
print $out pack('a65536', "YUXA large test client, block $_ of 1024\n") for 0 .. 1023;
close($out) or die "$ARGV[0]: $!\n";

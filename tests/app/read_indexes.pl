# Prints every entry of the named dBASE index files as XBase::Index reads
# them, in the order it walks them: file name, key (trailing blanks removed)
# and record number, separated by tabs.
use strict;
use warnings;
use XBase::Index;

for my $name (@ARGV) {
  my $index = XBase::Index->new($name)
    or die "cannot read $name: " . XBase::Index->errstr . "\n";
  $index->prepare_select;
  while (my ($key, $record) = $index->fetch) {
    $key =~ s/ +$//;
    print join("\t", $name, $key, $record), "\n";
  }
}

function simpletab() {
  return "tab";
}

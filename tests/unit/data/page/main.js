"use strict";
const answer = 42;
console.log(answer);

@echo off
rem Runs the tests of the YUXA setup on this Windows machine, from this folder wherever it lies:
rem   run-tests.cmd [RESULTS-FOLDER [GTEST-FILTER]]
rem A JUnit report per test program goes into RESULTS-FOLDER (results\ beside this file unless
rem given), and the last line says "N passed, N failed". Exit code 0: none failed; 1: a test
rem failed; 2: nothing was run (the package is incomplete, this user has YUXA installed, or no case
rem matched the filter).
setlocal
if exist "%~dp0yuxa-test-run.exe" goto run
echo run-tests: the package is incomplete: yuxa-test-run.exe is missing from %~dp0
exit /b 2
:run
"%~dp0yuxa-test-run.exe" %*
exit /b %errorlevel%

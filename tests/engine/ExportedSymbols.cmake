# Checks that the shared library exports exactly the control interface: the
# 26 plain functions and the additions (GetVirtualDeviceOwner,
# GetLowLatencyPacing, GetAudioPathLatency),
# updatePowerMode(bool) and fnSILonnxLib() under their C++ names, and the
# int variable nSILonnxLib. Run with -DLIBRARY=<path>.
set(expected_functions
    CancelRecording GetAECstate GetAnsStrength GetAudioInputDevices
    GetAudioNoiseSupressionProcessingDevice GetAudioNoiseSupressionState GetAudioOutputDevices
    GetAudioSampleProps GetProcessingLocationDevices GetSamplingRate IsAudioNoiseSupressionSupported
    KillAudioNoiseSupressionProcess PauseReplay RecordAudioSample ReplayAudioSample SetAECstate
    SetAnsStrength SetAudioNoiseSupressionProcessingDevice SetAudioNoiseSupressionState SetSamplingRate
    StartAudioNoiseSupression StartAudioNoiseSupressionProcess StopAudioNoiseSupression
    UseDefaultAudioInputDevice UseDefaultAudioOutputDevice checkIfSILshouldBeDisabled GetVirtualDeviceOwner
    GetLowLatencyPacing GetAudioPathLatency
    _Z12fnSILonnxLibv _Z15updatePowerModeb)
set(expected_variables nSILonnxLib)

if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at ${LIBRARY}")
endif()
execute_process(COMMAND nm -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(functions)
set(variables)
set(others)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(kind STREQUAL "T")
      list(APPEND functions "${name}")
    elseif(kind MATCHES "^[BDG]$")
      list(APPEND variables "${name}")
    else()
      list(APPEND others "${kind} ${name}")
    endif()
  endif()
endforeach()

set(failed FALSE)
foreach(kind functions variables)
  set(got ${${kind}})
  set(want ${expected_${kind}})
  list(SORT got)
  list(SORT want)
  if(NOT got STREQUAL want)
    set(missing ${want})
    list(REMOVE_ITEM missing ${got})
    set(extra ${got})
    list(REMOVE_ITEM extra ${want})
    message(SEND_ERROR "exported ${kind} differ; missing: [${missing}] unexpected: [${extra}]")
    set(failed TRUE)
  endif()
endforeach()
if(others)
  message(SEND_ERROR "unexpected exported symbols: [${others}]")
  set(failed TRUE)
endif()
if(NOT failed)
  list(LENGTH functions nf)
  list(LENGTH variables nv)
  message(STATUS "exports: ${nf} functions, ${nv} variable")
endif()
